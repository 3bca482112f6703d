#pragma once

#include "address_slots.hpp"
#include "server/connection_limits.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumisafe::server {

class HubConnection;

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Answers one parsed request; runs on the pool, never on the event loop.
using RequestAnswer = std::function<void(httplib::Request&, httplib::Response&)>;

// The hub's HTTPS server: a few event-loop threads accept, run the TLS handshakes and read and write every
// connection without blocking, so that idle or slow clients hold no thread; the routes, and whatever else
// blocks (the database, files, hashing), run on a bounded pool. Requests are parsed by Boost.Beast.
class ConnectionServer {
 public:
  ConnectionServer(const std::function<bool(SSL_CTX&)>& setup, const ConnectionLimits& limits, int threads,
                   int keepAliveSeconds);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Whether the certificate and key loaded.
  bool is_valid() const { return valid_; }
  void setAnswer(RequestAnswer answer) { answer_ = std::move(answer); }
  // Gets one line for every answered request; none: no log.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  void setBodyLimit(std::size_t bytes) { bodyLimit_ = bytes; }

  // Listens on `address` and `port` (0: any free one); the port, or 0 when it cannot.
  int bind(const std::string& address, int port);
  // Accepts and serves on threads of its own until `halt`.
  void start();
  // Stops accepting, ends idle connections, waits a little for the requests under way.
  void halt();

 private:
  friend class HubConnection;

  void accept();
  void enter(HubConnection* connection, std::weak_ptr<HubConnection> alive);
  void leave(HubConnection* connection);

  ConnectionLimits limits_;
  int keepAliveSeconds_;
  std::size_t bodyLimit_ = 4u << 20;
  RequestAnswer answer_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<SSL_CTX, SslContextFree> context_;
  bool valid_ = false;
  AddressSlots slots_;
  std::atomic<bool> halted_{false};
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::map<HubConnection*, std::weak_ptr<HubConnection>> live_;
  // Destroyed before the connections' bookkeeping above: its pending handlers own the connections.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  boost::asio::thread_pool pool_;
  std::vector<std::thread> loops_;
  bool stopped_ = false;
};

}  // namespace lumisafe::server
