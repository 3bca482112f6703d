#pragma once

#include "common/json.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

class ConnectionPool;

// Transport settings a deployment never changes; tests shorten the idle limits and trust their own authority.
struct TransportOptions {
  std::chrono::seconds callIdle{30};   // `call` and `raw`: longest stretch with no byte moving
  std::chrono::seconds dataIdle{120};  // `data`
  std::string extraAuthorities;        // PEM file trusted in place of the system's authorities; empty: the system's
};

using HeaderMap = std::map<std::string, std::string>;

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

  // Bytes in, bytes out: never throws; status 0 and no bytes when no answer came.
  DataAnswer data(std::string_view method, std::string_view path, const HeaderMap& headers = {},
                  std::optional<std::string_view> body = std::nullopt) const;

  // The account endpoints; both throw what `call` throws. `register` is a C++ keyword, hence the name.
  AccountTokens registerAccount(const std::string& login, const std::string& password, const std::string& invite,
                                const std::string& device) const;
  AccountTokens login(const std::string& login, const std::string& password, const std::string& device) const;

 private:
  struct Exchange;
  Exchange send(std::string_view method, std::string_view path, HeaderMap headers,
                std::optional<std::string_view> body, std::chrono::seconds idle) const;

  const std::string base_;
  const std::string pin_;
  const TransportOptions options_;
  std::shared_ptr<ConnectionPool> pool_;
  mutable std::mutex tokenMutex_;
  std::string token_;
};

}  // namespace lumisafe
