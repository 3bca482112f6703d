#pragma once

#include "common/file_descriptor.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace lumisafe {

// Bytes of a picture with their MIME type, as the page receives them. An original comes as a file open for
// reading instead, to be streamed, since it may be larger than memory allows.
struct Picture {
  std::string bytes;
  std::string mime;
  std::shared_ptr<FileDescriptor> file;
};

// The MIME type told by the first bytes of a picture the hub sent.
std::string sniffMime(std::string_view data);

}  // namespace lumisafe
