#include "connection_server.hpp"

#include "request_head.hpp"
#include "request_log.hpp"
#include "tls_stream.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <vector>

namespace lumisafe::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kMostRequestsPerConnection = 1000;

// The library percent-decodes every header value it reads; the routes get them as they were sent. It
// keeps the values of one name in the order it read them, and adds its own (REMOTE_ADDR...) after them.
void restoreHeaderValues(httplib::Headers& headers,
                         const std::vector<std::pair<std::string, std::string>>& fields) {
  std::map<std::string, std::size_t, httplib::detail::ci> seen;
  for (const auto& [name, value] : fields) {
    const std::size_t index = seen[name]++;
    auto [at, end] = headers.equal_range(name);
    for (std::size_t i = 0; i < index && at != end; ++i) ++at;
    if (at != end) at->second = value;
  }
}

struct AddressInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

struct ConnectionServer::Connection {
  FileDescriptor socket;
  std::string peer;
  int peerPort = 0;
  std::unique_ptr<AddressSlots::Slot> slot;
};

ConnectionServer::ConnectionServer(const std::function<bool(SSL_CTX&)>& setup, const ConnectionLimits& limits,
                                   int threads, int keepAliveSeconds)
    : httplib::SSLServer(setup),
      limits_(limits),
      threads_(threads),
      keepAliveSeconds_(keepAliveSeconds),
      stopping_(::eventfd(0, EFD_CLOEXEC)),
      slots_(std::max(1, limits.perAddress)) {}

ConnectionServer::~ConnectionServer() {
  halt();
}

int ConnectionServer::bind(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0)
    return 0;
  const std::unique_ptr<addrinfo, AddressInfoFree> list(found);
  for (const addrinfo* at = list.get(); at; at = at->ai_next) {
    FileDescriptor socket(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
    if (!socket) continue;
    // Only TIME_WAIT reuse, so that a restart binds at once; SO_REUSEPORT would let a second hub share
    // the port unnoticed and split the clients between them.
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(socket.get(), at->ai_addr, at->ai_addrlen) != 0 || ::listen(socket.get(), SOMAXCONN) != 0)
      continue;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) continue;
    int boundPort = 0;
    addressOf(bound, boundPort);
    listener_ = std::move(socket);
    // The library's answers stop writing a body once this reads as closed.
    svr_sock_ = listener_.get();
    return boundPort;
  }
  return 0;
}

void ConnectionServer::start() {
  pool_ = std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(std::max(2, threads_)));
  acceptor_ = std::thread([this] { acceptUntilHalted(); });
}

void ConnectionServer::halt() {
  if (halted_.exchange(true)) return;
  const std::uint64_t one = 1;
  if (stopping_ && ::write(stopping_.get(), &one, sizeof one) < 0) {
    // An eventfd write fails only when the counter would overflow: it is readable already.
  }
  if (acceptor_.joinable()) acceptor_.join();
  if (pool_) pool_->shutdown();
  svr_sock_ = INVALID_SOCKET;
  listener_.reset();
}

void ConnectionServer::acceptUntilHalted() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stopping_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    FileDescriptor socket(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                    SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket) {
      // Out of descriptors: wait for connections to end rather than spin on the ready listener.
      if (errno == EMFILE || errno == ENFILE) ::poll(fds + 1, 1, 100);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->peer = addressOf(peer, connection->peerPort);
    connection->slot = slots_.take(connection->peer);
    if (!connection->slot) continue;  // this address holds enough connections already: closed here
    // An answer goes out as two writes (headers, then body); with Nagle's algorithm the second waits for the
    // client's delayed acknowledgement of the first, some 40 ms on every request.
    const int yes = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connection->socket = std::move(socket);
    pool_->enqueue([this, connection] { serve(*connection); });
  }
}

void ConnectionServer::serve(Connection& connection) {
  TlsStream stream(std::move(connection.socket), connection.peer, connection.peerPort, stopping_.get(),
                   limits_);
  if (!stream.handshake(*ssl_context())) return;
  Deadline idleUntil = steady_clock::now() + milliseconds(limits_.headerMs);
  for (int served = 0; served < kMostRequestsPerConnection && !halted_; ++served) {
    switch (stream.readHead(idleUntil)) {
      case TlsStream::Head::Gone:
        return;
      case TlsStream::Head::TooManyHeaders:
        return stream.refuse(431, "Request Header Fields Too Large", "Слишком много заголовков в запросе");
      case TlsStream::Head::LineTooLong:
        return stream.refuse(414, "URI Too Long", "Слишком длинный адрес запроса");
      case TlsStream::Head::Ready:
        break;
    }
    const auto fields = headerFields(stream.head());
    const bool last = served + 1 == kMostRequestsPerConnection || halted_;
    bool closed = false;
    const bool answered = process_request(stream, last, closed, [&fields](httplib::Request& request) {
      requestNote() = RequestNote{};
      restoreHeaderValues(request.headers, fields);
    });
    if (!answered || closed || last) return;
    idleUntil = steady_clock::now() + std::chrono::seconds(keepAliveSeconds_);
  }
}

}  // namespace lumisafe::server
