#include "server/rate_limiter.hpp"

#include <algorithm>

namespace lumisafe::server {
namespace {

// Beyond this many remembered keys, the ones with a full allowance are forgotten: they would behave the
// same as a key never seen, and keeping them would let a stream of new addresses grow the map for ever.
constexpr std::size_t kPruneAbove = 4096;

}  // namespace

RateLimiter::RateLimiter(RateLimit limit, Clock clock) : limit_(limit), clock_(std::move(clock)) {}

RateLimiter::Bucket& RateLimiter::refilled(const std::string& key, std::int64_t now) {
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kPruneAbove) forgetFullBuckets(now);
    found = buckets_.emplace(key, Bucket{limit_.burst, now}).first;
  }
  Bucket& bucket = found->second;
  if (now < bucket.stamp) bucket.stamp = now;  // the clock went back
  const std::int64_t gained = limit_.refillMs > 0 ? (now - bucket.stamp) / limit_.refillMs : limit_.burst;
  if (gained > 0) {
    bucket.available = static_cast<int>(std::min<std::int64_t>(limit_.burst, bucket.available + gained));
    bucket.stamp = bucket.available == limit_.burst ? now : bucket.stamp + gained * limit_.refillMs;
  }
  return bucket;
}

void RateLimiter::forgetFullBuckets(std::int64_t now) {
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& bucket = entry.second;
    return limit_.refillMs <= 0 || bucket.available + (now - bucket.stamp) / limit_.refillMs >= limit_.burst;
  });
}

bool RateLimiter::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  Bucket& bucket = refilled(key, clock_());
  if (bucket.available <= 0) return false;
  --bucket.available;
  return true;
}

bool RateLimiter::exhausted(const std::string& key) {
  std::lock_guard lock(mutex_);
  return refilled(key, clock_()).available <= 0;
}

std::int64_t RateLimiter::retryAfterSeconds(const std::string& key) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  const Bucket& bucket = refilled(key, now);
  if (bucket.available > 0) return 1;
  const std::int64_t wait = bucket.stamp + limit_.refillMs - now;
  return std::max<std::int64_t>(1, (wait + 999) / 1000);
}

}  // namespace lumisafe::server
