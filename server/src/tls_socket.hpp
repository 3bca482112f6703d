#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

namespace lumisafe::server {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The numeric address of an endpoint ("127.0.0.1", "::1").
std::string addressOf(const boost::asio::ip::tcp::endpoint& endpoint);

// One accepted connection with OpenSSL working straight on its non-blocking socket. Each call does what
// it can at once and says what it waits for; the connection waits for that on the event loop. Nothing
// is buffered here, so an idle connection costs the socket and OpenSSL's session state alone (OpenSSL
// lets go of its record buffers while idle).
class TlsSocket {
 public:
  explicit TlsSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  enum class Io { Done, WantRead, WantWrite, Closed };

  bool begin(SSL_CTX& context);
  Io handshake();
  // Appends what can be read now to `into`, up to `most` bytes in all. Done: something was read (`into`
  // grew); WantRead/WantWrite: nothing yet; Closed: the client has ended or the connection failed.
  Io read(std::string& into, std::size_t most);
  // Bytes already decrypted and waiting in OpenSSL, which no socket wait would report.
  bool pending() const { return ssl_ && SSL_pending(ssl_.get()) > 0; }
  // Writes from `data`, adding what went out to `written`; Done once all of it has.
  Io write(std::string_view data, std::size_t& written);
  // Sends a close_notify without waiting for the client's and stops sending.
  void finish();
  // Reads and drops plain bytes still arriving (`most` at most); Closed once the client has stopped.
  Io drain(std::size_t& left);
  void close();

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  Io wanted(int result);

  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace lumisafe::server
