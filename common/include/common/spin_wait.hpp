#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumisafe {

// How long a thread waits for work or an answer without sleeping: about what putting it to
// sleep and waking it again costs.
inline constexpr std::chrono::microseconds kSpinBeforeSleep{50};

// The processors this process may use; spinning only pays with one to spare.
inline unsigned processorCount() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

// Tells the processor that this thread is waiting in a loop, so it yields the core's
// resources to the other hardware thread and saves power.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits for `done` without sleeping, for at most `limit`; true when it held. Only for waits
// shorter than putting a thread to sleep and waking it again would take.
template <class Done>
bool spinWait(Done done, std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      if (done()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
  }
}

}  // namespace lumisafe
