#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The bridge value: null, boolean, integer, double, string, array, string-keyed object.
// Integers and doubles keep their kinds through parsing and writing.
using Value = nlohmann::json;

// The deepest nesting of arrays and objects any JSON we read may have. Copying, comparing and writing a
// Value recurse once per level, so a hub answer or a file nested a million deep would exhaust the stack;
// nothing Lumisafe writes comes near this.
inline constexpr int kMaxJsonDepth = 512;

// Parses JSON text; none when the text is not JSON or nests deeper than kMaxJsonDepth. Never throws.
// Every JSON that enters Lumisafe (hub answers, bridge messages, stored files) is read through here.
std::optional<Value> parseJson(std::string_view text);

// Whether `value` nests no deeper than `limit`, found without recursion: for values built elsewhere than
// by parseJson.
bool withinJsonDepth(const Value& value, int limit = kMaxJsonDepth);

// Compact JSON text. Throws nlohmann::json::type_error for a string that is not valid UTF-8,
// which is how an unencodable body surfaces where the caller must see it.
std::string toJson(const Value& value);

// Compact JSON text with invalid UTF-8 replaced by U+FFFD; never throws.
std::string toJsonLenient(const Value& value);

// Appends `text` as a JSON string, exactly as toJsonLenient writes a string value. For writing long
// listings as text without building a Value per entry.
void appendJsonString(std::string& out, std::string_view text);

// Makes room for `size` bytes of text at once. A listing runs to megabytes: where the system allows, the room
// is backed by huge pages, so that writing it takes a page fault every 2 MiB rather than every 4 KiB.
void reserveJson(std::string& text, std::size_t size);

}  // namespace lumisafe
