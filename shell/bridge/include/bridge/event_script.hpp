#pragma once

#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The script that hands an event to the page: window.__photo(name, payload), and nothing at all
// while the page has not defined window.__photo. None when the payload cannot be written as JSON.
std::optional<std::string> eventScript(std::string_view name, const Value& payload);

}  // namespace lumisafe
