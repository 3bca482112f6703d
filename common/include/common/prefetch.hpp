#pragma once

#include <cstddef>

namespace lumisafe {

inline constexpr std::size_t kCacheLine = 64;

// Asks for the cache lines of [data, data + bytes) before they are used, for writing when
// `forWriting`. Memory another thread has just written comes from that processor's cache, one
// line at a time when code follows pointers; asked for together, the lines come at once.
template <bool forWriting = false>
inline void prefetchLines(const void* data, std::size_t bytes) {
  const char* at = static_cast<const char*>(data);
  for (std::size_t offset = 0; offset < bytes; offset += kCacheLine) __builtin_prefetch(at + offset, forWriting ? 1 : 0);
}

}  // namespace lumisafe
