#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace lumisafe::testing {

// Passes every TCP connection made to 127.0.0.1:port() on to 127.0.0.1:target, counting the bytes the
// clients send. It can hold clients' bytes back past a mark, so a test can stop an upload at a point of
// its choosing. TLS passes through untouched: the client still sees the hub's own certificate.
class TcpRelay {
 public:
  explicit TcpRelay(int target);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  // Bytes taken from clients so far.
  std::uint64_t fromClients() const { return taken_; }
  // Takes no client byte past `total` bytes in all; a client that hangs up meanwhile is dropped with
  // whatever it had sent beyond the mark.
  void holdAt(std::uint64_t total) { limit_ = total; }
  void release() { limit_ = UINT64_MAX; }

 private:
  void run();

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> limit_{UINT64_MAX};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace lumisafe::testing
