/*
 * A blocking-style TLS stream for one connection, built from non-blocking OpenSSL calls and
 * poll(). Each operation tries OpenSSL first, and if it needs the socket, waits for the asked
 * direction until a deadline and tries again. readHead() collects a request head in buffer_ and
 * checks its limits; read() then hands out the same bytes from the start before going on to the
 * socket. refuse() answers a request directly and lets the connection drain.
 */
#include "tls_stream.hpp"

#include "common/json.hpp"
#include "request_head.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace lumisafe::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 16u << 10;  // one TLS record
// refuse() stops draining after 1 MiB or after kDrainTime, whichever comes first.
constexpr std::size_t kMostDrained = 1u << 20;
constexpr auto kDrainTime = std::chrono::seconds(1);

// Zero means that waiting cannot help: the connection has ended or failed.
short eventsFor(int sslError) {
  if (sslError == SSL_ERROR_WANT_READ) return POLLIN;
  if (sslError == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

}  // namespace

// For other address families the result is empty and `port` keeps its value.
std::string addressOf(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

TlsStream::TlsStream(FileDescriptor socket, std::string peer, int peerPort, int stopping,
                     const ConnectionLimits& limits)
    : socket_(std::move(socket)),
      peer_(std::move(peer)),
      peerPort_(peerPort),
      stopping_(stopping),
      limits_(limits) {}

TlsStream::~TlsStream() {
  // One close_notify, without waiting for the client's.
  if (ssl_ && SSL_is_init_finished(ssl_.get())) SSL_shutdown(ssl_.get());
}

TlsStream::Wait TlsStream::waitFor(short events, Deadline until, bool idle) const {
  for (;;) {
    // The stopping descriptor is watched only when `idle` is set, so a shutdown ends a quiet
    // connection at once but lets a request in progress go on.
    pollfd fds[2] = {{socket_.get(), events, 0}, {stopping_, POLLIN, 0}};
    // Rounded up, so that 0.4 ms left waits 1 ms instead of expiring early. A deadline already
    // past gives 0, which still checks the socket once. After EINTR the rest is computed anew, so
    // signals do not lengthen the wait.
    const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now()).count();
    const int ready = ::poll(fds, idle ? 2 : 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Wait::Expired;
    if (idle && fds[1].revents != 0) return Wait::Stopping;
    // Errors and hang-ups also count as ready; the caller's next call on the socket reports them.
    return Wait::Ready;
  }
}

bool TlsStream::handshake(SSL_CTX& context) {
  ssl_.reset(SSL_new(&context));
  if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.get()) != 1) return false;
  // One deadline covers the whole handshake, however many rounds it takes.
  const Deadline until = steady_clock::now() + milliseconds(limits_.handshakeMs);
  for (;;) {
    ERR_clear_error();
    const int done = SSL_accept(ssl_.get());
    if (done == 1) return true;
    const short events = eventsFor(SSL_get_error(ssl_.get(), done));
    if (events == 0 || waitFor(events, until, true) != Wait::Ready) return false;
  }
}

// Returns the bytes read, 0 when the client ended with a close_notify, and -1 on a timeout, a stop
// or a failure. A read may have to wait for POLLOUT, since TLS can need to send before it can go
// on.
ssize_t TlsStream::readUntil(char* out, std::size_t size, Deadline until, bool idle) {
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_.get(), out, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (got > 0) return got;
    const int error = SSL_get_error(ssl_.get(), got);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    const short events = eventsFor(error);
    if (events == 0 || waitFor(events, until, idle) != Wait::Ready) return -1;
  }
}

TlsStream::Head TlsStream::readHead(Deadline idleUntil) {
  buffer_.erase(0, consumed_);  // what followed the last request: the start of this one, if anything
  consumed_ = 0;
  head_.clear();
  // Empty while no byte of the request has come. Until then the idle deadline applies and a stop
  // may interrupt; the first bytes start the header deadline, which later bytes do not extend.
  std::optional<Deadline> headUntil;
  if (!buffer_.empty()) headUntil = steady_clock::now() + milliseconds(limits_.headerMs);
  char block[kReadBlock];
  for (;;) {
    const HeadScan scan = scanHead(buffer_, limits_);
    if (scan.kind == HeadScan::Kind::Complete) {
      // Only a copy is taken: buffer_ keeps the head and consumed_ stays 0, so read() delivers the
      // head again, followed by any body bytes that came with it.
      head_ = buffer_.substr(0, scan.size);
      return Head::Ready;
    }
    if (scan.kind == HeadScan::Kind::TooManyHeaders) return Head::TooManyHeaders;
    if (scan.kind == HeadScan::Kind::LineTooLong) return Head::LineTooLong;
    const bool idle = !headUntil;
    const ssize_t got = readUntil(block, sizeof block, idle ? idleUntil : *headUntil, idle);
    if (got <= 0) return Head::Gone;
    if (idle) headUntil = steady_clock::now() + milliseconds(limits_.headerMs);
    buffer_.append(block, static_cast<std::size_t>(got));
  }
}

void TlsStream::refuse(int status, const char* reason, const std::string& text) {
  const std::string body = toJsonLenient(Value{{"error", text}});
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + reason +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  if (write(answer.data(), answer.size()) < 0) return;
  SSL_shutdown(ssl_.get());
  ::shutdown(socket_.get(), SHUT_WR);
  // Closing with unread bytes would reset the connection, and the client could lose the answer.
  const Deadline until = steady_clock::now() + kDrainTime;
  char block[kReadBlock];
  // Reads the raw socket and drops the still encrypted bytes, as TLS is already shut down for
  // sending.
  for (std::size_t drained = 0; drained < kMostDrained && waitFor(POLLIN, until, false) == Wait::Ready;) {
    const ssize_t got = ::recv(socket_.get(), block, sizeof block, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

bool TlsStream::is_readable() const {
  // Bytes in buffer_ or already decrypted inside OpenSSL are no longer in the socket, so poll()
  // would wait for them in vain.
  if (consumed_ < buffer_.size() || SSL_pending(ssl_.get()) > 0) return true;
  return waitFor(POLLIN, steady_clock::now() + std::chrono::seconds(limits_.bodySeconds), false) ==
         Wait::Ready;
}

bool TlsStream::is_writable() const {
  return waitFor(POLLOUT, steady_clock::now() + std::chrono::seconds(limits_.bodySeconds), false) ==
         Wait::Ready;
}

ssize_t TlsStream::read(char* ptr, size_t size) {
  if (consumed_ < buffer_.size()) {
    // Gives out buffered bytes alone, without topping up from the socket: with 900 left and 4096
    // asked for, it returns 900 and the next call reads on.
    const std::size_t n = std::min(size, buffer_.size() - consumed_);
    std::memcpy(ptr, buffer_.data() + consumed_, n);
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  return readUntil(ptr, size, steady_clock::now() + std::chrono::seconds(limits_.bodySeconds), false);
}

ssize_t TlsStream::write(const char* ptr, size_t size) {
  // Answered here because zero is not a length SSL_write is meant to take, and its result could
  // pass for a failure.
  if (size == 0) return 0;
  const Deadline until = steady_clock::now() + std::chrono::seconds(limits_.bodySeconds);
  const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  for (;;) {
    ERR_clear_error();
    // A retry repeats the same pointer and length, as OpenSSL by default requires after an
    // unfinished write.
    const int put = SSL_write(ssl_.get(), ptr, length);
    if (put > 0) return put;
    const short events = eventsFor(SSL_get_error(ssl_.get(), put));
    if (events == 0 || waitFor(events, until, false) != Wait::Ready) return -1;
  }
}

void TlsStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peer_;
  port = peerPort_;
}

void TlsStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // On failure `ip` and `port` keep what the caller put in them.
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  ip = addressOf(address, port);
}

}  // namespace lumisafe::server
