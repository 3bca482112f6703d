#pragma once

#include <cstddef>

namespace lumisafe {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages: a large buffer
// filled once then costs a few hundred page faults instead of tens of thousands. Only memory the caller
// owns is touched; a region smaller than one huge page is left alone.
void adviseHugePages(const void* data, std::size_t size);

}  // namespace lumisafe
