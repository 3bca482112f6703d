#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumisafe::testing {

// One request exactly as it came over the wire: nothing decoded, header lines as sent.
struct RawRequest {
  std::string requestLine;  // "PUT /v1/photos/... HTTP/1.1"
  std::vector<std::string> headerLines;
  std::string body;

  std::string method() const { return requestLine.substr(0, requestLine.find(' ')); }
  std::string target() const;
  // The value of the first header with this name (compared without regard to case), or empty.
  std::string header(const std::string& name) const;
};

// A plain-HTTP server on 127.0.0.1 that records requests byte for byte, for checks of the wire form that a
// full HTTP library would hide (it decodes header values). Answers come from the test.
class RawHttpServer {
 public:
  using Answer = std::function<std::pair<int, std::string>(const RawRequest&)>;

  explicit RawHttpServer(Answer answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RawRequest> requests() const;

 private:
  void acceptLoop();
  void serve(int connection);

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace lumisafe::testing
