/*
 * Runs an HTTPS server on a thread of the test process and answers as the test has set it up. The
 * routes all lead to serve(), which records the request, picks a reply and sends it whole, in
 * pieces or broken off. The test changes replies, handler, certificate and switches under mutex_,
 * and the server's threads read them under the same lock. On destruction, stopped_ and stopping_
 * release answers still waiting, so that the server can finish and its thread be joined.
 */
#include "support/test_hub.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <stdexcept>

namespace lumisafe::testing {

// server_ is constructed before mutex_ and identity_, so the setup function may only store `this`.
// The callback first reads them during a handshake, after listening has begun.
TestHub::TestHub(ServerIdentity identity)
    : server_([this](SSL_CTX& context) {
        // The certificate is chosen per handshake, so a test can change it while the hub runs.
        SSL_CTX_set_cert_cb(
            &context,
            [](SSL* ssl, void* arg) -> int {
              auto* hub = static_cast<TestHub*>(arg);
              // Copied under the lock, so that the files are read without holding up other
              // threads.
              ServerIdentity current;
              {
                std::lock_guard lock(hub->mutex_);
                current = hub->identity_;
              }
              // If either file cannot be loaded the callback returns 0, which makes the handshake
              // fail.
              return SSL_use_certificate_chain_file(ssl, current.certificateFile.c_str()) == 1 &&
                     SSL_use_PrivateKey_file(ssl, current.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
            },
            this);
        return true;
      }),
      identity_(std::move(identity)) {
  auto serve = [this](const httplib::Request& request, httplib::Response& response) { this->serve(request, response); };
  server_.Get(".*", serve);
  server_.Post(".*", serve);
  server_.Put(".*", serve);
  server_.Delete(".*", serve);
  server_.Patch(".*", serve);
  server_.Options(".*", serve);
  server_.set_payload_max_length(64u << 20);
  // Kept-alive connections hold a server thread until they idle out; stopping waits for them.
  server_.set_keep_alive_timeout(1);
  // Answers go out at once rather than waiting on the client's delayed acknowledgement.
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(1000);
  // Binding here and not on the thread makes port() right as soon as the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test hub cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits at most 500 times 2 ms, about a second, for the server to run.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TestHub::~TestHub() {
  {
    // Set under the lock, so a thread about to wait cannot test stopped_ just before the change
    // and then miss the notification.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_.stop();
  thread_.join();
}

void TestHub::reply(const std::string& method, const std::string& target, Reply reply) {
  std::lock_guard lock(mutex_);
  // The target must match as sent, query included: a reply for "/a" does not answer "/a?b=1".
  replies_[{method, target}] = std::move(reply);
}

void TestHub::handle(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TestHub::present(ServerIdentity identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

void TestHub::silence(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void TestHub::closeConnections(bool close) {
  std::lock_guard lock(mutex_);
  close_ = close;
}

std::vector<RecordedRequest> TestHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHub::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void TestHub::serve(const httplib::Request& request, httplib::Response& response) {
  // The answer goes out exactly as the test wrote it: the library would otherwise cut a body down to the
  // request's Range a second time.
  const_cast<httplib::Request&>(request).ranges.clear();
  RecordedRequest recorded{request.method, request.target, request.headers, request.body};
  std::optional<Reply> chosen;
  Handler handler;
  bool close = false;
  {
    std::lock_guard lock(mutex_);
    // Recorded before an answer is chosen, so a client that has its answer finds the request in
    // requests().
    requests_.push_back(recorded);
    if (silent_)
      chosen = Reply{200, "{}", "application/json", {}, {}, false, true};
    else if (auto found = replies_.find({request.method, request.target}); found != replies_.end())
      chosen = found->second;
    handler = handler_;
    close = close_;
  }
  // Called on the copy after the lock is released, so a handler may itself use reply() or
  // requests() without a deadlock.
  if (!chosen && handler) chosen = handler(recorded);
  const Reply reply = chosen.value_or(Reply{404, R"({"error":"not found"})"});

  // This pause is not cut short by stopping; the destructor waits it out.
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  if (reply.stall) {
    std::unique_lock lock(mutex_);
    // Waiting releases mutex_, so other requests are still served meanwhile.
    stopping_.wait_for(lock, std::chrono::minutes(1), [this] { return stopped_; });
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (close) response.set_header("Connection", "close");
  if (reply.drop) {
    // Announces 4096 bytes more than the body, then the provider fails at once: a body of 100
    // bytes promises 4196 and delivers none.
    response.set_content_provider(reply.body.size() + 4096, reply.contentType,
                                  [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (reply.drip.count() > 0 || reply.repeat > 0) return sendInPieces(reply, response);
  response.set_content(reply.body, reply.contentType);
}

void TestHub::sendInPieces(const Reply& reply, httplib::Response& response) {
  // Without a drip a piece is the whole body. dripBytes 0 counts as 1, since a piece of no bytes
  // would never advance.
  const std::size_t piece =
      reply.drip.count() > 0 ? std::max<std::size_t>(reply.dripBytes, 1) : reply.body.size();
  // A repeat of 0 still sends the body once. The provider below runs after serve() has returned,
  // so it holds its own copy of the reply.
  const std::size_t total = reply.body.size() * std::max<std::size_t>(reply.repeat, 1);
  // Ends when the body is out, the client has gone, or the hub stops.
  response.set_chunked_content_provider(
      reply.contentType, [this, reply, piece, total](size_t offset, httplib::DataSink& sink) {
        // An empty body has total 0 and ends here, before the remainder below could divide by
        // zero.
        if (offset >= total) {
          sink.done();
          return true;
        }
        if (reply.drip.count() > 0) {
          // The pause comes before each piece, the first included.
          std::unique_lock lock(mutex_);
          if (stopping_.wait_for(lock, reply.drip, [this] { return stopped_; })) return false;
        }
        const std::size_t at = offset % reply.body.size();
        // A piece never crosses the end of one copy of the body. With 10 bytes, pieces of 4 and
        // repeat 3, the lengths are 4, 4, 2, then again from the start until 30 bytes are out.
        const std::size_t length = std::min({piece, reply.body.size() - at, total - offset});
        return sink.write(reply.body.data() + at, length);
      });
}

}  // namespace lumisafe::testing
