/*
 * Speaks just enough HTTP/1.1 over plain sockets to keep requests undecoded. The constructor binds
 * a loopback port and starts acceptLoop() on a thread, which gives each connection a thread of its
 * own running serve(). mutex_ guards the recorded requests and the lists of connections and
 * threads. The answer function is called outside that lock and may run on several threads at once.
 */
#include "support/raw_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lumisafe::testing {

// For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the six characters from 4 on are
// returned: "/a?b=1".
std::string RawRequest::target() const {
  const auto first = requestLine.find(' ');
  const auto second = requestLine.find(' ', first + 1);
  return requestLine.substr(first + 1, second - first - 1);
}

std::string RawRequest::header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    // The colon must follow the name directly, so "Content" does not match a "Content-Length"
    // line.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      std::size_t start = name.size() + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return {};
}

RawHttpServer::RawHttpServer(Answer answer) : answer_(std::move(answer)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system choose a free one; getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, connections_ and threads_ no longer grow, so the later loops need
  // no lock. The lock must not be held while joining, because serve() takes it too.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting a connection down wakes a thread blocked in recv. Closing waits until the threads
    // are joined, so that a descriptor number is not reused while one still works with it.
    for (int connection : connections_) shutdown(connection, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
  for (int connection : connections_) close(connection);
  close(listener_);
}

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The wait ends after 50 ms at the latest, so stopping_ is looked at again even when nobody
    // connects.
    if (poll(&waiting, 1, 50) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { serve(connection); });
  }
}

void RawHttpServer::serve(int connection) {
  // Bytes read beyond one request stay here and begin the next one on the same connection.
  std::string buffer;
  char chunk[65536];
  auto fill = [&]() {
    const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  };
  while (!stopping_) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    RawRequest request;
    std::size_t at = 0;
    // `end` is where the last header line stops. In "GET / HTTP/1.1", "A: b" and a blank line, the
    // line ends are at 14 and 20, `end` is 20, and 24 bytes are erased.
    for (std::size_t next; (next = buffer.find("\r\n", at)) <= end; at = next + 2) {
      std::string line = buffer.substr(at, next - at);
      if (request.requestLine.empty())
        request.requestLine = std::move(line);
      else
        request.headerLines.push_back(std::move(line));
      if (next == end) break;
    }
    buffer.erase(0, end + 4);
    const std::string length = request.header("Content-Length");
    const std::size_t size = length.empty() ? 0 : std::stoul(length);
    while (buffer.size() < size) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, size);
    buffer.erase(0, size);
    const auto [status, body] = answer_(request);
    {
      // Recorded before the reply is sent, so a client that has its answer finds the request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Without MSG_NOSIGNAL a client that has gone away would raise SIGPIPE and end the test
    // process.
    if (send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
      return;
  }
}

}  // namespace lumisafe::testing
