#pragma once

#include "server/photo_index.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

// The cursor "next" hands out: the last photo's "taken", a dot, and its hash, e.g. "1700000000000.ab12...".
std::string cursorText(const PhotoCursor& cursor);
std::optional<PhotoCursor> readCursor(std::string_view text);

// A page size: 100 when absent, at most 1000; none for text that is not a positive whole number.
std::optional<int> readLimit(const std::optional<std::string>& text);

}  // namespace lumisafe::server
