#include "common/json.hpp"

#include "common/huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace lumisafe {

namespace {

// Whether the brackets of `text`, outside its strings, nest no deeper than `limit`. Malformed text may pass:
// the parser refuses it afterwards.
bool bracketsWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Value> parseJson(std::string_view text) {
  if (!bracketsWithin(text, kMaxJsonDepth)) return std::nullopt;
  Value parsed = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool withinJsonDepth(const Value& value, int limit) {
  std::vector<std::pair<const Value*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    if (depth > limit) return false;
    for (const Value& child : *current) pending.emplace_back(&child, depth + 1);
  }
  return true;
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
  adviseHugePages(text.data(), text.capacity());
}

}  // namespace lumisafe
