#pragma once

#include <string>
#include <string_view>

namespace lumisafe {

// The "X-Name" form of a file name: Unicode letters, marks and digits (general categories L, M, N) stay as
// they are; every other character becomes its UTF-8 bytes as "%XX" with upper-case digits. A name that is not
// valid UTF-8 becomes "photo".
std::string encodeUploadName(std::string_view name);

}  // namespace lumisafe
