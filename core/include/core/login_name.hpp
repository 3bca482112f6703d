#pragma once

#include <string>
#include <string_view>

namespace lumisafe {

// The login as the hub knows it: tabs and space separators (Unicode Zs) trimmed from both ends,
// line breaks kept, then the locale-independent full lower-case mapping.
std::string normaliseLogin(std::string_view typed);

}  // namespace lumisafe
