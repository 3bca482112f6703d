#pragma once

#include <string>
#include <string_view>

namespace lumisafe {

// Bytes of a picture with their MIME type, as the page receives them.
struct Picture {
  std::string bytes;
  std::string mime;
};

// The MIME type told by the first bytes of a picture the hub sent.
std::string sniffMime(std::string_view data);

}  // namespace lumisafe
