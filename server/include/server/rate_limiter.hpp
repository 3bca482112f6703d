#pragma once

#include "server/clock.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumisafe::server {

// `burst` attempts at once, then one more every `refillMs`.
struct RateLimit {
  int burst = 10;
  std::int64_t refillMs = 6000;
};

// A token bucket per key (a client address, a login). Safe to call from any thread.
class RateLimiter {
 public:
  RateLimiter(RateLimit limit, Clock clock);

  // Uses one attempt of the key's allowance; false when none was left.
  bool take(const std::string& key);
  // True while the key has no attempt left; uses nothing.
  bool exhausted(const std::string& key);
  // Whole seconds until the key has an attempt again (at least 1).
  std::int64_t retryAfterSeconds(const std::string& key);

 private:
  struct Bucket {
    int available = 0;
    std::int64_t stamp = 0;
  };
  Bucket& refilled(const std::string& key, std::int64_t now);
  void forgetFullBuckets(std::int64_t now);

  const RateLimit limit_;
  const Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace lumisafe::server
