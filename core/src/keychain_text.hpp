#pragma once

#include <string>
#include <string_view>

namespace lumisafe {

// Bytes read from a secret store as UTF-8 text: every maximal invalid subsequence becomes one
// U+FFFD, as Unicode recommends, so a damaged item still reads as a (damaged) string.
std::string decodeKeychainText(std::string_view bytes);

}  // namespace lumisafe
