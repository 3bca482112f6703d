/*
 * Builds the script that passes a named event to the page's __photo hook, or nullopt if
 * serialising throws.
 */
#include "bridge/event_script.hpp"

namespace lumisafe {

std::optional<std::string> eventScript(std::string_view name, const Value& payload) {
  try {
    return "window.__photo && window.__photo(..." + toJson(Value::array({std::string(name), payload})) + ")";
  } catch (const Value::exception&) {
    return std::nullopt;
  }
}

}  // namespace lumisafe
