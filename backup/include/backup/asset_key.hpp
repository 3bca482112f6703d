#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

using Date = std::chrono::system_clock::time_point;

// The key of an asset in the backup store, shared with the local listing: the local identifier, "|", and the
// modification time in whole seconds since 1970 truncated toward zero ("0" without a date).
std::string assetKey(std::string_view localIdentifier, const std::optional<Date>& modified);

// Milliseconds since 1970, truncated toward zero; 0 without a date.
std::int64_t millisecondsSince1970(const std::optional<Date>& date);

}  // namespace lumisafe
