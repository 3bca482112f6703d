#include "connection_server.hpp"

#include "hub_connection.hpp"
#include "tls_socket.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <csignal>

namespace lumisafe::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Handshakes and parsing take little time each; two loops keep both cores busy under a crowd of them.
constexpr int kEventLoops = 2;
// How long halting waits for the requests under way before it drops them.
constexpr auto kMostHaltWait = std::chrono::seconds(5);

}  // namespace

ConnectionServer::ConnectionServer(const std::function<bool(SSL_CTX&)>& setup, const ConnectionLimits& limits,
                                   int threads, int keepAliveSeconds)
    : limits_(limits),
      keepAliveSeconds_(keepAliveSeconds),
      context_(SSL_CTX_new(TLS_server_method())),
      slots_(std::max(1, limits.perAddress)),
      acceptor_(io_),
      retry_(io_),
      pool_(static_cast<std::size_t>(std::max(2, threads))) {
  if (!context_) return;
  // OpenSSL gives back a connection's record buffers while it is idle.
  SSL_CTX_set_mode(context_.get(), SSL_MODE_RELEASE_BUFFERS);
  valid_ = setup(*context_);
}

ConnectionServer::~ConnectionServer() {
  halt();
}

int ConnectionServer::bind(const std::string& address, int port) {
  boost::system::error_code error;
  tcp::resolver resolver(io_);
  const auto found = resolver.resolve(address.empty() ? "0.0.0.0" : address, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return 0;
  for (const auto& entry : found) {
    tcp::acceptor acceptor(io_);
    const tcp::endpoint at = entry.endpoint();
    acceptor.open(at.protocol(), error);
    if (error) continue;
    // Only TIME_WAIT reuse, so that a restart binds at once; SO_REUSEPORT would let a second hub share
    // the port unnoticed and split the clients between them.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor.bind(at, error);
    if (error) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) continue;
    const tcp::endpoint bound = acceptor.local_endpoint(error);
    if (error) continue;
    acceptor_ = std::move(acceptor);
    return bound.port();
  }
  return 0;
}

void ConnectionServer::start() {
  // A client that goes away while an answer is written must not end the hub.
  std::signal(SIGPIPE, SIG_IGN);
  accept();
  for (int i = 0; i < kEventLoops; ++i) loops_.emplace_back([this] { io_.run(); });
}

void ConnectionServer::accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code error, tcp::socket socket) {
    if (halted_ || !acceptor_.is_open()) return;
    if (error) {
      // Out of descriptors: wait for connections to end rather than spin on the ready listener.
      if (error == asio::error::no_descriptors || error.value() == ENFILE) {
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](boost::system::error_code) { accept(); });
        return;
      }
      return accept();
    }
    boost::system::error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    const std::string peer = addressOf(remote);
    std::unique_ptr<AddressSlots::Slot> slot = slots_.take(peer);
    if (slot && !ignored) {
      // An answer goes out as two writes (head, then body); with Nagle's algorithm the second waits for
      // the client's delayed acknowledgement of the first, some 40 ms on every request.
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection =
          std::make_shared<HubConnection>(*this, std::move(socket), peer, remote.port(), std::move(slot));
      enter(connection.get(), connection);
      connection->start();
    }  // else: this address holds enough connections already; the socket closes here
    accept();
  });
}

void ConnectionServer::enter(HubConnection* connection, std::weak_ptr<HubConnection> alive) {
  std::lock_guard lock(mutex_);
  live_.emplace(connection, std::move(alive));
}

void ConnectionServer::leave(HubConnection* connection) {
  std::lock_guard lock(mutex_);
  live_.erase(connection);
  if (live_.empty()) emptied_.notify_all();
}

void ConnectionServer::halt() {
  if (stopped_) return;
  stopped_ = true;
  halted_ = true;
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  });
  {
    std::vector<std::shared_ptr<HubConnection>> connections;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [raw, weak] : live_)
        if (auto connection = weak.lock()) connections.push_back(std::move(connection));
    }
    for (const auto& connection : connections) connection->stopIfIdle();
  }
  if (!loops_.empty()) {
    std::unique_lock lock(mutex_);
    emptied_.wait_for(lock, kMostHaltWait, [this] { return live_.empty(); });
  }
  io_.stop();
  for (std::thread& loop : loops_) loop.join();
  pool_.join();
}

}  // namespace lumisafe::server
