#pragma once

#include <string>
#include <string_view>

namespace lumisafe {

// The "X-Name" form of a file name: Unicode letters, marks and digits (general categories L, M, N) stay as
// they are; every other character becomes its UTF-8 bytes as "%XX" with upper-case digits. Bytes that are not
// valid UTF-8 stand for the replacement character U+FFFD, one for each ill-formed sequence, and the rest of
// the name, its extension included, stays.
std::string encodeUploadName(std::string_view name);

}  // namespace lumisafe
