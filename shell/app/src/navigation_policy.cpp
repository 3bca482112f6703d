#include "app/navigation_policy.hpp"

#include <cctype>

namespace lumisafe {

bool navigationAllowed(std::string_view uri) {
  // The scheme as written, not lower-cased: "PHOTO:" is another scheme as far as the page is concerned.
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  return uri.substr(0, colon) == "photo";
}

}  // namespace lumisafe
