#pragma once

#include <chrono>

namespace lumisafe {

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
