#pragma once

#include "support/test_certificates.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumisafe::testing {

// One request as it arrived: the target exactly as sent (path and query, not decoded).
struct RecordedRequest {
  std::string method;
  std::string target;
  httplib::Headers headers;  // names compare without regard to case
  std::string body;

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// What the hub answers. `stall` holds the answer back until the hub stops (or a minute passes);
// `drop` sends the head of the answer and then closes the connection in the middle of the body.
// `drip` sends the body `dripBytes` at a time with that pause between them; `repeat` sends it that many
// times over. Both announce no length (the body goes in chunks).
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool stall = false;
  bool drop = false;
  std::chrono::milliseconds drip{0};
  std::size_t dripBytes = 1;
  std::size_t repeat = 0;
};

// An HTTPS hub in the test process on 127.0.0.1 with a programmable answer per request,
// recording every request it receives.
class TestHub {
 public:
  using Handler = std::function<std::optional<Reply>(const RecordedRequest&)>;

  explicit TestHub(ServerIdentity identity = testCertificates().selfSigned);
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Answers for a method and an exact target; the latest wins.
  void reply(const std::string& method, const std::string& target, Reply reply);
  // Consulted when no fixed answer matches; none falls through to 404.
  void handle(Handler handler);
  // The certificate presented from the next handshake on.
  void present(ServerIdentity identity);
  // Every later answer carries "Connection: close", so each request needs a new connection.
  void closeConnections(bool close);
  // A hub gone silent, as one killed or cut off: every request from now on, fixed answers included, is
  // recorded and then dropped without an answer, until the hub is given its voice back.
  void silence(bool silent);

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void sendInPieces(const Reply& reply, httplib::Response& response);

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  bool close_ = false;
  bool silent_ = false;
  ServerIdentity identity_;
  std::map<std::pair<std::string, std::string>, Reply> replies_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace lumisafe::testing
