#include "hub_connection.hpp"

#include "common/json.hpp"
#include "connection_server.hpp"
#include "http_exchange.hpp"
#include "request_head.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace lumisafe::server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr int kMostRequestsPerConnection = 1000;
constexpr std::size_t kMostHeadLine = 8192 + 2;  // see request_head.cpp
constexpr std::size_t kBodyBlock = 256u << 10;   // read at once from a body, and sent at once of a file
constexpr std::size_t kMostDrained = 1u << 20;
constexpr std::uint64_t kMostDrainedBody = 16u << 20;
constexpr long long kDrainMs = 1000;

}  // namespace

HubConnection::HubConnection(ConnectionServer& server, tcp::socket socket, std::string peer, int peerPort,
                             std::unique_ptr<AddressSlots::Slot> slot)
    : server_(server),
      tls_(std::move(socket)),
      deadline_(tls_.socket().get_executor()),
      peer_(std::move(peer)),
      peerPort_(peerPort),
      slot_(std::move(slot)) {}

HubConnection::~HubConnection() {
  server_.leave(this);
}

void HubConnection::start() {
  asio::post(tls_.socket().get_executor(), [self = shared_from_this()] {
    if (!self->tls_.begin(*self->server_.context_)) return self->end();
    self->arm(self->server_.limits_.handshakeMs);
    self->handshake();
  });
}

void HubConnection::stopIfIdle() {
  asio::post(tls_.socket().get_executor(), [self = shared_from_this()] {
    const Phase phase = self->phase_;
    if (phase == Phase::Handshake || phase == Phase::Idle || (phase == Phase::Head && self->in_.empty()))
      self->end();
  });
}

// Every wait runs under the deadline last armed; when it passes the socket closes, which ends the wait.
void HubConnection::arm(long long ms) {
  deadline_.expires_after(std::chrono::milliseconds(ms));
  deadline_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
    if (error) return;
    // A deadline that passed just as the work went to the pool: the pool's answer decides.
    if (auto self = weak.lock(); self && self->phase_ != Phase::Working) self->end();
  });
}

void HubConnection::await(TlsSocket::Io io, Step then) {
  if (io == TlsSocket::Io::Closed || phase_ == Phase::Closing) return end();
  const auto kind = io == TlsSocket::Io::WantWrite ? tcp::socket::wait_write : tcp::socket::wait_read;
  tls_.socket().async_wait(kind, [self = shared_from_this(), then](boost::system::error_code error) {
    if (error || self->phase_ == Phase::Closing) return self->end();
    ((*self).*then)();
  });
}

void HubConnection::handshake() {
  const TlsSocket::Io io = tls_.handshake();
  if (io != TlsSocket::Io::Done) return await(io, &HubConnection::handshake);
  // The first request's head is due within the header time from the handshake's end.
  headStarted_ = true;
  arm(server_.limits_.headerMs);
  phase_ = Phase::Head;
  readHead();
}

void HubConnection::awaitRequest(long long idleMs) {
  parser_.reset();
  request_.reset();
  response_.reset();
  out_ = std::string();
  if (!in_.empty()) {  // the next request came with the last one
    headStarted_ = true;
    arm(server_.limits_.headerMs);
    phase_ = Phase::Head;
    return readHead();
  }
  in_.shrink_to_fit();
  headStarted_ = false;
  phase_ = Phase::Idle;
  if (server_.halted_) return end();
  arm(idleMs);
  if (tls_.pending()) return readHead();
  await(TlsSocket::Io::WantRead, &HubConnection::readHead);
}

void HubConnection::readHead() {
  if (phase_ == Phase::Idle) phase_ = Phase::Head;
  const ConnectionLimits& limits = server_.limits_;
  // Enough to see a head pass its limits; what follows it is the body's, read with the body.
  const std::size_t most = kMostHeadLine + limits.mostHeaderBytes + 2;
  TlsSocket::Io io = TlsSocket::Io::Done;
  if (in_.size() < most) {
    io = tls_.read(in_, most);
    if (io == TlsSocket::Io::Closed) return end();
  }
  if (!in_.empty() && !headStarted_) {
    headStarted_ = true;
    arm(limits.headerMs);
  }
  const HeadScan scan = scanHead(in_, limits);
  switch (scan.kind) {
    case HeadScan::Kind::Complete:
      return beginBody();
    case HeadScan::Kind::TooManyHeaders:
      return refuse(431, "Слишком много заголовков в запросе", false);
    case HeadScan::Kind::LineTooLong:
      return refuse(414, "Слишком длинный адрес запроса", false);
    case HeadScan::Kind::Incomplete:
      break;
  }
  if (io == TlsSocket::Io::Done) return readHead();  // more may be there already
  await(io, &HubConnection::readHead);
}

void HubConnection::beginBody() {
  note_ = RequestNote{};
  parser_.emplace();
  parser_->header_limit(std::numeric_limits<std::uint32_t>::max());  // scanHead held the head to its limits
  parser_->body_limit(server_.bodyLimit_);
  parser_->eager(true);
  continued_ = false;
  phase_ = Phase::Body;
  arm(static_cast<long long>(server_.limits_.bodySeconds) * 1000);
  readBody();
}

void HubConnection::readBody() {
  for (;;) {
    boost::system::error_code error;
    std::size_t used = 0;
    if (!in_.empty()) used = parser_->put(asio::buffer(in_), error);
    in_.erase(0, used);
    if (error == http::error::need_more) error = {};
    if (error) {
      if (error == http::error::body_limit) {
        // The client sends its whole body before it reads the answer: it is read and dropped, within
        // bounds, so that the answer reaches it.
        const auto declared = parser_->get()[http::field::content_length];
        std::uint64_t length = 0;
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
        drainBudget_ = std::min<std::uint64_t>(kMostDrainedBody, length + (64u << 10));
        return refuse(413, "Слишком большой запрос", true);
      }
      if (error == http::error::bad_content_length)
        return refuse(400, "Неверный Content-Length", true);
      return refuse(400, "Запрос не разобран", true);
    }
    if (parser_->is_done()) return dispatch();
    if (parser_->is_header_done() && !continued_) {
      continued_ = true;
      // A client that asks first (curl does for large bodies) sends its body once told to go on.
      if (boost::beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
        out_ = "HTTP/1.1 100 Continue\r\n\r\n";
        written_ = 0;
        afterWrite_ = &HubConnection::readBody;
        return writeOut();
      }
    }
    if (used > 0 && !in_.empty()) continue;
    const TlsSocket::Io io = tls_.read(in_, in_.size() + kBodyBlock);
    // A client that ends its sending inside a body still hears why nothing was taken.
    if (io == TlsSocket::Io::Closed) return refuse(400, "Запрос не разобран", true);
    if (io != TlsSocket::Io::Done) return await(io, &HubConnection::readBody);
    // Something came: the pause allowed inside a body starts again.
    arm(static_cast<long long>(server_.limits_.bodySeconds) * 1000);
  }
}

void HubConnection::dispatch() {
  phase_ = Phase::Working;
  deadline_.cancel();
  auto message = parser_->release();
  parser_.reset();
  keepAlive_ = message.keep_alive();
  request_ = std::make_unique<httplib::Request>(requestFrom(std::move(message), peer_, peerPort_));
  response_ = std::make_unique<httplib::Response>();
  asio::post(server_.pool_, [self = shared_from_this()] {
    requestNote() = self->note_;
    self->server_.answer_(*self->request_, *self->response_);
    self->note_ = requestNote();
    asio::post(self->tls_.socket().get_executor(), [self] { self->answer(); });
  });
}

void HubConnection::answer() {
  if (phase_ == Phase::Closing) return;
  ++served_;
  if (served_ >= kMostRequestsPerConnection || server_.halted_ || wantsClose(*response_)) keepAlive_ = false;
  phase_ = Phase::Answering;
  out_ = answerHead(*response_, keepAlive_);
  const bool headOnly = request_->method == "HEAD";
  if (!response_->content_provider_ && !headOnly) out_ += response_->body;
  sent_ = headOnly ? response_->content_length_ : 0;
  written_ = 0;
  afterWrite_ = &HubConnection::nextPiece;
  arm(static_cast<long long>(server_.limits_.bodySeconds) * 1000);
  writeOut();
}

void HubConnection::writeOut() {
  const TlsSocket::Io io = tls_.write(out_, written_);
  if (io != TlsSocket::Io::Done) return await(io, &HubConnection::writeOut);
  arm(static_cast<long long>(server_.limits_.bodySeconds) * 1000);
  ((*this).*afterWrite_)();
}

// A file is read on the pool a block at a time, and each block written before the next is read.
void HubConnection::nextPiece() {
  const std::uint64_t length = response_->content_length_;
  if (!response_->content_provider_ || sent_ >= length) return afterAnswer();
  phase_ = Phase::Working;
  deadline_.cancel();
  asio::post(server_.pool_, [self = shared_from_this(), length] {
    std::string piece;
    httplib::DataSink sink;
    sink.write = [&piece](const char* data, std::size_t size) {
      piece.append(data, size);
      return true;
    };
    sink.is_writable = [] { return true; };
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - self->sent_, kBodyBlock));
    const bool read = self->response_->content_provider_(self->sent_, wanted, sink) && !piece.empty();
    asio::post(self->tls_.socket().get_executor(), [self, piece = std::move(piece), read]() mutable {
      // The file is shorter than its record: the answer cannot be finished, so the connection ends.
      if (self->phase_ == Phase::Closing || !read) return self->end();
      self->phase_ = Phase::Answering;
      self->sent_ += piece.size();
      self->out_ = std::move(piece);
      self->written_ = 0;
      self->arm(static_cast<long long>(self->server_.limits_.bodySeconds) * 1000);
      self->writeOut();
    });
  });
}

void HubConnection::afterAnswer() {
  if (response_->content_provider_) response_->content_provider_success_ = true;
  log();
  if (!keepAlive_) return end();
  awaitRequest(static_cast<long long>(server_.keepAliveSeconds_) * 1000);
}

void HubConnection::log() {
  if (!server_.log_ || !request_ || !response_) return;
  server_.log_(requestLine(*request_, *response_, note_, std::chrono::system_clock::now(),
                           std::chrono::steady_clock::now()));
}

// Answers with an {"error": text} body and closes, reading a little of what the client is still sending
// so that the answer is not lost to a reset.
void HubConnection::refuse(int status, const std::string& text, bool logged) {
  phase_ = Phase::Answering;
  response_ = std::make_unique<httplib::Response>();
  errorAnswer(*response_, status, text);
  if (logged && parser_) {
    request_ = std::make_unique<httplib::Request>();
    request_->method = std::string(parser_->get().method_string());
  } else {
    request_.reset();
  }
  parser_.reset();
  keepAlive_ = false;
  out_ = answerHead(*response_, false) + response_->body;
  written_ = 0;
  afterWrite_ = &HubConnection::drain;
  arm(static_cast<long long>(server_.limits_.bodySeconds) * 1000);
  writeOut();
}

void HubConnection::drain() {
  if (phase_ != Phase::Closing) {
    log();
    phase_ = Phase::Closing;
    tls_.finish();
    in_ = std::string();
    drainLeft_ = std::max<std::uint64_t>(kMostDrained, drainBudget_);
    arm(kDrainMs);
  }
  const std::size_t before = drainLeft_;
  const TlsSocket::Io io = tls_.drain(drainLeft_);
  if (io != TlsSocket::Io::WantRead) return end();
  if (drainLeft_ < before) arm(kDrainMs);
  tls_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code error) {
    if (error) return self->end();
    self->drain();
  });
}

void HubConnection::end() {
  phase_ = Phase::Closing;
  deadline_.cancel();
  tls_.close();
}

}  // namespace lumisafe::server
