#include "common/json.hpp"

namespace lumisafe {

std::optional<Value> parseJson(std::string_view text) {
  Value parsed = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string toJson(const Value& value) { return value.dump(); }

std::string toJsonLenient(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace lumisafe
