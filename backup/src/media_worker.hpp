#pragma once

#include <cstdint>

namespace lumisafe {

// The media helper process's side: answers requests for pictures and creation times on `channel` (see
// media_channel.hpp) until the other side closes it. Every job is bounded on the clock (an alarm) and in
// processor time (RLIMIT_CPU), and the process as a whole in memory (RLIMIT_DATA, `memoryBytes`); a job that
// passes a bound ends the process, which costs the file asked about its answer and nothing else.
// Returns the process's exit status.
int serveMediaRequests(int channel, std::uint64_t memoryBytes);

// False in sanitizer builds: their shadow memory is mapped as data, so no memory bound can be set there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMediaMemoryBounded = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMediaMemoryBounded = false;
#else
constexpr bool kMediaMemoryBounded = true;
#endif
#else
constexpr bool kMediaMemoryBounded = true;
#endif

}  // namespace lumisafe
