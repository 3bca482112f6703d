#pragma once

#include "server/clock.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumisafe::server {

class Storage;

// `burst` attempts at once, then one more every `refillMs`.
struct RateLimit {
  int burst = 10;
  std::int64_t refillMs = 6000;
};

// One key's allowance: attempts left, and when the last whole refill happened.
struct RateBucket {
  int available = 0;
  std::int64_t stamp = 0;
};

// A token bucket per key (a client address, a login). Safe to call from any thread. The buckets live in
// this process's memory, or, when the storage is shared by several hubs, in the storage under `scope`, so
// that every hub counts the same attempts.
class RateLimiter {
 public:
  RateLimiter(RateLimit limit, Clock clock, Storage* shared = nullptr, std::string scope = {});

  // Uses one attempt of the key's allowance; false when none was left.
  bool take(const std::string& key);
  // True while the key has no attempt left; uses nothing.
  bool exhausted(const std::string& key);
  // Whole seconds until the key has an attempt again (at least 1).
  std::int64_t retryAfterSeconds(const std::string& key);

 private:
  void refill(RateBucket& bucket, std::int64_t now) const;
  // Runs `act` on the key's refilled bucket, wherever it lives.
  void withBucket(const std::string& key, std::int64_t now, const std::function<void(RateBucket&)>& act);
  void forgetFullBuckets(std::int64_t now);

  const RateLimit limit_;
  const Clock clock_;
  Storage* shared_;
  const std::string scope_;
  std::mutex mutex_;
  std::unordered_map<std::string, RateBucket> buckets_;
};

}  // namespace lumisafe::server
