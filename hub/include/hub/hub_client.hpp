#pragma once

#include "common/json.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

class ConnectionPool;
struct ExchangeLimits;

// Transport settings a deployment never changes; tests shorten the limits and trust their own authority.
struct TransportOptions {
  std::chrono::seconds callIdle{30};   // `call` and `raw`: longest stretch with no byte moving
  std::chrono::seconds dataIdle{120};  // `data`
  // Whole exchanges end too: a hub that sends a byte now and then is never idle. A `data` exchange also
  // gets time for every byte it has moved at the floor rate, so only one slower than that on average fails.
  std::chrono::milliseconds callDeadline{60'000};  // `call` and `raw`
  std::chrono::milliseconds dataDeadline{120'000};
  std::size_t dataFloorRate = 16 * 1024;  // bytes a second
  // Longer answers fail as a lost connection does, so that no hub can make the client hold what it sends.
  std::size_t callAnswerCap = 8u << 20;   // JSON answers of `call` and `raw`
  std::size_t dataAnswerCap = 64u << 20;  // `data`: pictures and upload answers
  std::string extraAuthorities;  // PEM file trusted in place of the system's authorities; empty: the system's
};

using HeaderMap = std::map<std::string, std::string>;

// Bytes of the request body sent and of the answer received so far in one exchange. Runs on the requesting
// thread, often while bytes move and about once a second while none do, so a watcher can also tell silence.
using ExchangeProgress = std::function<void(std::int64_t sent, std::int64_t received)>;

struct RawAnswer {
  int status = 0;
  Value body;
};

struct DataAnswer {
  int status = 0;
  std::string bytes;
};

struct AccountTokens {
  std::string token;
  std::string email;
};

// The one way Lumisafe talks to the hub. Shared by reference (std::shared_ptr); requests may run
// concurrently from several threads and share only the connection pool and the token.
//
// Every request blocks its calling thread until the answer or a failure: run it as work of a
// WorkerPool (see common/async.hpp), never on the main thread.
class HubClient {
 public:
  HubClient(std::string url, std::string fingerprint, std::string token = {}, TransportOptions options = {});
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  const std::string& base() const { return base_; }
  std::string token() const;
  void setToken(std::string token);

  // JSON request; returns the answer object, or throws VaultError with the user's message.
  // A body that cannot be encoded throws the encoder's error before anything is sent.
  Value call(std::string_view method, std::string_view path, const std::optional<Value>& body) const;

  // The page's pass-through: never throws; status 0 when no answer came, 400 "not allowed" for a refused request.
  // A null body means none.
  RawAnswer raw(std::string_view method, std::string_view path, const Value& body) const;

  // Bytes in, bytes out: never throws; status 0 and no bytes when no answer came. `progress`, when given,
  // follows the exchange as it goes. `stop`, when given, is asked as bytes move and about once a second while
  // none do; true cuts the exchange, which then ends as one that got no answer.
  DataAnswer data(std::string_view method, std::string_view path, const HeaderMap& headers = {},
                  std::optional<std::string_view> body = std::nullopt, const ExchangeProgress& progress = {},
                  const std::function<bool()>& stop = {}) const;

  // The account endpoints; both throw what `call` throws. `register` is a C++ keyword, hence the name.
  AccountTokens registerAccount(const std::string& login, const std::string& password, const std::string& invite,
                                const std::string& device) const;
  AccountTokens login(const std::string& login, const std::string& password, const std::string& device) const;

  // A JSON answer read as `call` reads it: the answer object, or VaultError with the user's message.
  static Value readAnswer(int status, std::string_view path, std::string_view body);
  // The token and e-mail of a sign-in or registration answer; empty when missing or not text.
  static AccountTokens readTokens(const Value& answer);

 private:
  struct Exchange;
  ExchangeLimits jsonLimits() const;
  ExchangeLimits dataLimits() const;
  Exchange send(std::string_view method, std::string_view path, HeaderMap headers,
                std::optional<std::string_view> body, const ExchangeLimits& limits,
                const ExchangeProgress* progress = nullptr,
                const std::function<bool()>* stop = nullptr) const;

  const std::string base_;
  const std::string pin_;
  const TransportOptions options_;
  std::shared_ptr<ConnectionPool> pool_;
  mutable std::mutex tokenMutex_;
  std::string token_;
};

}  // namespace lumisafe
