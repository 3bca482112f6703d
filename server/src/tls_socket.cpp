/*
 * Runs TLS over a non-blocking socket for an event loop. After begin(), the handshake, reads and
 * writes go as far as they can and return what to wait for; the caller then repeats the call. To
 * end, finish() closes the sending side and drops the TLS state, drain() discards what still
 * arrives, and close() releases the socket.
 */
#include "tls_socket.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace lumisafe::server {
namespace {

constexpr std::size_t kReadBlock = 16u << 10;  // one TLS record

}  // namespace

std::string addressOf(const boost::asio::ip::tcp::endpoint& endpoint) {
  const boost::asio::ip::address address = endpoint.address();
  // A client on an IPv4-mapped address is the IPv4 client it is.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

TlsSocket::~TlsSocket() {
  close();
}

// SSL_set_fd does not take over the descriptor: the socket stays owned by socket_ and is closed
// there.
bool TlsSocket::begin(SSL_CTX& context) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  ssl_.reset(SSL_new(&context));
  return ssl_ && !ignored && SSL_set_fd(ssl_.get(), socket_.native_handle()) == 1;
}

// Must directly follow the failed call: SSL_get_error looks at that result and at the thread's
// error queue. An old entry left in the queue would turn a plain wait into a failure, which is why
// the queue is cleared before each SSL call.
TlsSocket::Io TlsSocket::wanted(int result) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return Io::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return Io::WantWrite;
    default:
      return Io::Closed;
  }
}

TlsSocket::Io TlsSocket::handshake() {
  if (!ssl_) return Io::Closed;
  ERR_clear_error();
  const int done = SSL_accept(ssl_.get());
  return done == 1 ? Io::Done : wanted(done);
}

TlsSocket::Io TlsSocket::read(std::string& into, std::size_t most) {
  if (!ssl_) return Io::Closed;
  // Read through one block per thread, so that a connection's buffer holds only what came: an idle one
  // keeps none.
  thread_local char block[kReadBlock];
  const std::size_t before = into.size();
  // `most` limits the whole string, not this call: with 10 KB in `into` and a limit of 16 KB, at
  // most 6 KB are added.
  while (into.size() < most) {
    ERR_clear_error();
    const int got = SSL_read(ssl_.get(), block, static_cast<int>(std::min(sizeof block, most - into.size())));
    if (got > 0) {
      into.append(block, static_cast<std::size_t>(got));
      continue;
    }
    // What came before the client's end is served first; the next read reports the end.
    return into.size() > before ? Io::Done : wanted(got);
  }
  return Io::Done;
}

TlsSocket::Io TlsSocket::write(std::string_view data, std::size_t& written) {
  if (!ssl_) return Io::Closed;
  while (written < data.size()) {
    // SSL_write takes an int length, so larger data goes out in several rounds. `written` keeps
    // the position between calls, and the caller must pass it back unchanged.
    const std::size_t left = std::min<std::size_t>(data.size() - written, INT_MAX);
    ERR_clear_error();
    const int put = SSL_write(ssl_.get(), data.data() + written, static_cast<int>(left));
    if (put <= 0) return wanted(put);
    written += static_cast<std::size_t>(put);
  }
  return Io::Done;
}

void TlsSocket::finish() {
  // SSL_shutdown is an error during a handshake, so an unfinished one gets no close_notify.
  if (ssl_ && SSL_is_init_finished(ssl_.get())) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
  }
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  // From here on read() and write() report Closed; drain() still works because it reads the socket
  // directly.
  ssl_.reset();
}

// `left` is the allowance over all calls and counts down to zero, at which point the result is
// Closed even if the client is still sending.
TlsSocket::Io TlsSocket::drain(std::size_t& left) {
  char block[kReadBlock];
  while (left > 0) {
    const ssize_t got = ::recv(socket_.native_handle(), block, std::min(sizeof block, left), 0);
    if (got > 0) {
      left -= static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::WantRead : Io::Closed;
  }
  return Io::Closed;
}

void TlsSocket::close() {
  // One close_notify, without waiting for the client's.
  if (ssl_ && SSL_is_init_finished(ssl_.get())) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
  }
  // Makes a second close(), such as the destructor's, skip the TLS part; after finish() it is
  // skipped as well.
  ssl_.reset();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace lumisafe::server
