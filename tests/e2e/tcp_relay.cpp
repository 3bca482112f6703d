/*
 * Forwards loopback TCP connections to the target port from one background thread, started at the
 * end of the constructor and joined in the destructor. Each pass of its loop polls the listener
 * and both ends of the links, moves bytes through each link's two buffers, drops finished links
 * and accepts at most one new connection. The links belong to that thread alone; the test steers
 * it through atomics, which it rereads on each pass.
 */
#include "tcp_relay.hpp"

#include "common/file_descriptor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumisafe::testing {
namespace {

// The relay serves one test; it stops on its own even if the test never ends it.
constexpr auto kLongestLife = std::chrono::minutes(10);

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One client connection and its twin to the target; bytes wait in `up` or `down` until the other side
// takes them.
struct Link {
  Link(int client, int target) : client(client), target(target) {}
  FileDescriptor client;
  FileDescriptor target;
  std::string up;
  std::string down;
  // Set once the target stops sending; the link stays until `down` has drained to the client.
  bool targetDone = false;
};

// Sends what it can of `pending` without blocking; false when the peer is gone.
bool flush(int fd, std::string& pending) {
  if (pending.empty()) return true;
  // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that would
  // end the test process.
  const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  pending.erase(0, static_cast<std::size_t>(sent));
  return true;
}

// Reads at most `most` bytes onto `into`; false at the end of the stream or on an error.
bool take(int fd, std::string& into, std::size_t most) {
  char block[65536];
  const ssize_t got = ::recv(fd, block, std::min(most, sizeof block), 0);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // Zero means end of stream only because callers ask for at least one byte.
  if (got == 0) return false;
  into.append(block, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

TcpRelay::TcpRelay(int target) : target_(target) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Port 0 lets the system pick a free port; getsockname then writes the choice back into
  // `address`. Failure at any step leaves port_ at 0 and no thread running, which ready() reports.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
  // The listener is closed only after the join, since the thread polls it until then.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void TcpRelay::run() {
  std::vector<std::unique_ptr<Link>> links;
  const auto end = std::chrono::steady_clock::now() + kLongestLife;
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& link : links) {
      // A client is read only below the limit and once `up` is empty, so held bytes wait in the
      // sockets and slow the sender. POLLRDHUP is asked for regardless, so a hang-up shows during
      // a hold.
      const bool open = taken_ < limit_;
      fds.push_back({link->client.get(),
                     static_cast<short>(POLLRDHUP | (link->up.empty() && open ? POLLIN : 0) |
                                        (link->down.empty() ? 0 : POLLOUT)),
                     0});
      fds.push_back({link->target.get(),
                     static_cast<short>((link->down.empty() && !link->targetDone ? POLLIN : 0) |
                                        (link->up.empty() ? 0 : POLLOUT)),
                     0});
    }
    // The 20 ms timeout lets a changed limit or stop request be noticed when no socket stirs.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;

    std::vector<bool> drop(links.size(), false);
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      const short client = fds[1 + 2 * i].revents, target = fds[2 + 2 * i].revents;
      // A client that hung up wants no answer; what it sent last is not passed on.
      if (client & (POLLRDHUP | POLLHUP | POLLERR)) {
        drop[i] = true;
        continue;
      }
      // One snapshot serves both the check and the subtraction: if holdAt() lowered the limit in
      // between, `limit - taken` would wrap round. With limit 1000 and taken 900, at most 100
      // bytes are read.
      const std::uint64_t limit = limit_, taken = taken_;
      if (client & POLLIN && taken < limit) {
        const std::size_t before = link.up.size();
        if (!take(link.client.get(), link.up,
                  static_cast<std::size_t>(std::min<std::uint64_t>(limit - taken, 65536))))
          drop[i] = true;
        taken_ += link.up.size() - before;
      }
      if (target & POLLIN && !take(link.target.get(), link.down, 65536)) link.targetDone = true;
      if (target & POLLERR) link.targetDone = true;
      if (!flush(link.target.get(), link.up) || !flush(link.client.get(), link.down)) drop[i] = true;
      if (link.targetDone && link.down.empty()) drop[i] = true;
    }
    // Going backwards keeps the indexes still to be visited in step with `drop`.
    for (std::size_t i = links.size(); i-- > 0;)
      if (drop[i]) links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));

    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        // The target socket turns non-blocking only after connect, so connect's result is final.
        auto link = std::make_unique<Link>(client, ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = loopback(target_);
        if (link->target.get() >= 0 &&
            ::connect(link->target.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::fcntl(link->target.get(), F_SETFL, O_NONBLOCK) == 0)
          links.push_back(std::move(link));
      }
    }
  }
}

}  // namespace lumisafe::testing
