#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The bridge value: null, boolean, integer, double, string, array, string-keyed object.
// Integers and doubles keep their kinds through parsing and writing.
using Value = nlohmann::json;

// Parses JSON text; none when the text is not JSON. Never throws.
std::optional<Value> parseJson(std::string_view text);

// Compact JSON text. Throws nlohmann::json::type_error for a string that is not valid UTF-8,
// which is how an unencodable body surfaces where the caller must see it.
std::string toJson(const Value& value);

// Compact JSON text with invalid UTF-8 replaced by U+FFFD; never throws.
std::string toJsonLenient(const Value& value);

// Appends `text` as a JSON string, exactly as toJsonLenient writes a string value. For writing long
// listings as text without building a Value per entry.
void appendJsonString(std::string& out, std::string_view text);

// Makes room for `size` bytes of text at once; a listing runs to megabytes.
void reserveJson(std::string& text, std::size_t size);

}  // namespace lumisafe
