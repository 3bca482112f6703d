#pragma once

#include "hub/hub_client.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

// When an exchange gives up. All of them fail it as a transport failure.
struct ExchangeLimits {
  std::chrono::seconds idle{30};               // no byte moving for this long
  std::chrono::milliseconds deadline{60'000};  // the whole exchange, plus the floor-rate time below
  std::size_t floorRate = 0;                   // bytes a second: each byte moved adds 1/floorRate s; 0: none
  std::size_t answerCap = 8u << 20;            // an answer body longer than this
};

struct HttpRequest {
  std::string_view method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines, already checked
  std::optional<std::string_view> body;
  ExchangeLimits limits;
  const ExchangeProgress* progress = nullptr;   // outlives the exchange; none: nobody is watching
  const std::function<bool()>* stop = nullptr;  // outlives the exchange; true cuts it
};

struct HttpResponse {
  long status = 0;  // 0: no HTTP answer (transport failure)
  std::string body;
};

// Kept-alive libcurl handles for one trust setting. A libcurl connection cache cannot be shared by
// threads that transfer at once, so each idle handle keeps its own connections and requests borrow one;
// DNS answers and (without a pin) TLS sessions are shared between the handles.
//
// Clients with the same pin and authorities share one pool; a connection opened under one pin is never
// reused under another.
class ConnectionPool {
 public:
  static std::shared_ptr<ConnectionPool> forTrust(const std::string& pin, const std::string& authorities);

  ConnectionPool(std::string pin, std::string authorities);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Blocks until the exchange ends. Safe from any number of threads at once.
  HttpResponse perform(const HttpRequest& request);

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  using Easy = std::unique_ptr<CURL, EasyDeleter>;

  Easy borrow();
  void giveBack(Easy handle);
  struct Transfer;
  void configure(CURL* handle, const HttpRequest& request, curl_slist* headers, Transfer* transfer);

  const std::string pin_;
  const std::string authorities_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::unique_ptr<CURLSH, ShareDeleter> share_;
  std::mutex idleMutex_;
  std::vector<Easy> idle_;
};

}  // namespace lumisafe
