#pragma once

#include <string_view>

namespace lumisafe {

// Whether the web view may follow a navigation to `uri`: only to the application's own scheme, spelled exactly
// "photo". Links to web sites and every other scheme are refused and open nowhere else.
bool navigationAllowed(std::string_view uri);

}  // namespace lumisafe
