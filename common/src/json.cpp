#include "common/json.hpp"

#include <algorithm>
#include <cstdint>

namespace lumisafe {

std::optional<Value> parseJson(std::string_view text) {
  Value parsed = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string toJson(const Value& value) {
  return value.dump();
}

std::string toJsonLenient(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

void appendJsonString(std::string& out, std::string_view text) {
  // Printable ASCII other than the quote and the backslash is written as it is; anything else (escapes,
  // UTF-8, invalid bytes) goes through the library's own writer, so both ways agree byte for byte.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += toJsonLenient(Value(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void reserveJson(std::string& text, std::size_t size) {
  text.reserve(size);
}

}  // namespace lumisafe
