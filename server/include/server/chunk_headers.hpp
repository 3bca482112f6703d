#pragma once

#include "server/uploads.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumisafe::server {

// Every value a request carries for a header name (names compare without regard to case).
using HeaderValues = std::function<std::vector<std::string>(const char* name)>;

// Reads and checks a chunk's "X-" headers: "X-Total" and "X-Offset" are required, the rest fall back to
// defaults when absent. A header given twice, a number that is not one, a name whose escapes do not decode
// to UTF-8 text: the error text says which. "X-Name" arrives with every character that is not a letter,
// mark or digit written as %XX and is stored decoded; `values` gives each header as it was sent, so that it
// is decoded here once. "X-Device" is sent as it stands and stored so.
std::variant<ChunkHeaders, std::string> readChunkHeaders(const HeaderValues& values);

// Valid UTF-8 without control characters: fit to store and to show.
bool isPlainText(std::string_view text);

}  // namespace lumisafe::server
