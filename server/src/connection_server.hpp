#pragma once

#include "address_slots.hpp"
#include "common/file_descriptor.hpp"
#include "server/connection_limits.hpp"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumisafe::server {

// The hub's HTTPS server: the library's routing and request handling behind an accept loop and TLS
// connections of our own. The library's own loop accepts without the client's address, runs the
// handshake under the long read time-out and reads any number of headers, so a few idle or flooding
// clients could hold every thread.
class ConnectionServer : public httplib::SSLServer {
 public:
  ConnectionServer(const std::function<bool(SSL_CTX&)>& setup, const ConnectionLimits& limits, int threads,
                   int keepAliveSeconds);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Listens on `address` and `port` (0: any free one); the port, or 0 when it cannot.
  int bind(const std::string& address, int port);
  // Accepts on a thread of its own until `halt`.
  void start();
  // Stops accepting, ends idle connections, waits for the requests under way.
  void halt();

 private:
  struct Connection;
  void acceptUntilHalted();
  void serve(Connection& connection);

  ConnectionLimits limits_;
  int threads_;
  int keepAliveSeconds_;
  FileDescriptor listener_;
  FileDescriptor stopping_;  // an eventfd, readable once halting
  AddressSlots slots_;
  std::unique_ptr<httplib::ThreadPool> pool_;
  std::thread acceptor_;
  std::atomic<bool> halted_{false};
};

}  // namespace lumisafe::server
