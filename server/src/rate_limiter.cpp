/*
 * Limits how often a key may act, with a bucket per key that holds up to burst units and regains
 * one per refillMs. take(), exhausted() and retryAfterSeconds() go through withBucket(), which
 * refills the bucket and then runs their callback on it. The bucket lives in the shared storage
 * when that shares counters, otherwise in a map guarded by mutex_.
 */
#include "server/rate_limiter.hpp"

#include "server/storage.hpp"

#include <algorithm>

namespace lumisafe::server {
namespace {

// Beyond this many remembered keys, the ones with a full allowance are forgotten: they would behave the
// same as a key never seen, and keeping them would let a stream of new addresses grow the map for ever.
constexpr std::size_t kPruneAbove = 4096;

}  // namespace

RateLimiter::RateLimiter(RateLimit limit, Clock clock, Storage* shared, std::string scope)
    : limit_(limit), clock_(std::move(clock)), shared_(shared), scope_(std::move(scope)) {}

void RateLimiter::refill(RateBucket& bucket, std::int64_t now) const {
  if (now < bucket.stamp) bucket.stamp = now;  // the clock went back
  const std::int64_t gained = limit_.refillMs > 0 ? (now - bucket.stamp) / limit_.refillMs : limit_.burst;
  if (gained > 0) {
    bucket.available = static_cast<int>(std::min<std::int64_t>(limit_.burst, bucket.available + gained));
    // Part of an interval is carried over: with burst 5, refillMs 1000, 2 available and stamp 0, a
    // call at 2500 gives 4 available and stamp 2000, keeping 500 ms. A full bucket saves no time.
    bucket.stamp = bucket.available == limit_.burst ? now : bucket.stamp + gained * limit_.refillMs;
  }
}

void RateLimiter::withBucket(const std::string& key, std::int64_t now,
                             const std::function<void(RateBucket&)>& act) {
  if (shared_ && shared_->sharesAttemptCounters()) {
    shared_->changeBucket(scope_, key, RateBucket{limit_.burst, now}, [&](RateBucket& bucket) {
      refill(bucket, now);
      act(bucket);
    });
    return;
  }
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kPruneAbove) forgetFullBuckets(now);
    found = buckets_.emplace(key, RateBucket{limit_.burst, now}).first;
  }
  refill(found->second, now);
  act(found->second);
}

void RateLimiter::forgetFullBuckets(std::int64_t now) {
  // The caller must hold mutex_. Testing refillMs first also keeps the division from a zero
  // divisor.
  std::erase_if(buckets_, [&](const auto& entry) {
    const RateBucket& bucket = entry.second;
    return limit_.refillMs <= 0 || bucket.available + (now - bucket.stamp) / limit_.refillMs >= limit_.burst;
  });
}

bool RateLimiter::take(const std::string& key) {
  bool taken = false;
  withBucket(key, clock_(), [&](RateBucket& bucket) {
    if (bucket.available <= 0) return;
    --bucket.available;
    taken = true;
  });
  return taken;
}

bool RateLimiter::exhausted(const std::string& key) {
  bool none = false;
  // Spends nothing, though the refill in withBucket() is still kept.
  withBucket(key, clock_(), [&](RateBucket& bucket) { none = bucket.available <= 0; });
  return none;
}

std::int64_t RateLimiter::retryAfterSeconds(const std::string& key) {
  const std::int64_t now = clock_();
  std::int64_t seconds = 1;
  withBucket(key, now, [&](RateBucket& bucket) {
    if (bucket.available > 0) return;
    // After refill(), stamp marks the start of the current interval. The division rounds up: 1500
    // ms left gives 2 seconds.
    const std::int64_t wait = bucket.stamp + limit_.refillMs - now;
    seconds = std::max<std::int64_t>(1, (wait + 999) / 1000);
  });
  return seconds;
}

}  // namespace lumisafe::server
