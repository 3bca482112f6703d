#pragma once

#include "common/file_descriptor.hpp"
#include "server/connection_limits.hpp"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

namespace lumisafe::server {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

using Deadline = std::chrono::steady_clock::time_point;

// The numeric address and port of a socket address ("127.0.0.1", "::1").
std::string addressOf(const sockaddr_storage& address, int& port);

// One accepted TLS connection as the HTTP library reads and writes it. The socket is non-blocking, so
// that each wait has a deadline of its own: the handshake and a request's head are short, a body may
// pause for longer. Bytes received beyond a request's head wait in a buffer for the library.
class TlsStream : public httplib::Stream {
 public:
  // `stopping` becomes readable when the hub stops; idle waits end on it.
  TlsStream(FileDescriptor socket, std::string peer, int peerPort, int stopping,
            const ConnectionLimits& limits);
  ~TlsStream() override;

  bool handshake(SSL_CTX& context);

  enum class Head { Ready, Gone, TooManyHeaders, LineTooLong };
  // Waits until `idleUntil` for a request to begin, then for its head to end within the header time.
  // `head()` is the head that Ready found; its bytes stay buffered for the library to read.
  Head readHead(Deadline idleUntil);
  const std::string& head() const { return head_; }
  // Answers `status` with an {"error": text} body and closes the connection, reading a little of what
  // the client is still sending so that the answer is not lost to a reset.
  void refuse(int status, const char* reason, const std::string& text);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_.get(); }

 private:
  enum class Wait { Ready, Expired, Stopping };
  Wait waitFor(short events, Deadline until, bool idle) const;
  // Up to `size` bytes: above 0 read, 0 at the client's end, -1 on failure or once `until` passes.
  ssize_t readUntil(char* out, std::size_t size, Deadline until, bool idle);

  FileDescriptor socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string peer_;
  int peerPort_;
  int stopping_;
  ConnectionLimits limits_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::string head_;
};

}  // namespace lumisafe::server
