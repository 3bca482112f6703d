#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace lumisafe {

// The backup store file: {"known": {asset key: content hash}, "last": milliseconds since 1970}.
struct StoreContents {
  std::map<std::string, std::string> known;
  double lastRun = 0;
};

// Tolerant: an absent, unreadable or malformed file, or a malformed member, loads as empty.
StoreContents loadStore(const std::filesystem::path& file);
// Compact JSON, replaced atomically; false on failure.
bool saveStore(const std::filesystem::path& file, const StoreContents& contents);

}  // namespace lumisafe
