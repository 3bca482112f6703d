#include "common/allocator_tuning.hpp"

#include <malloc.h>

namespace lumisafe {

void tuneAllocator() {
  // A 4 MiB upload chunk with room for the allocator's own header.
  constexpr int kLargestHeapBlock = 4 * 1024 * 1024 + 64 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
}

}  // namespace lumisafe
