#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumisafe {

// The backup store file: {"known": {asset key: content hash}, "last": milliseconds since 1970}.
struct StoreContents {
  std::map<std::string, std::string> known;
  double lastRun = 0;
};

// Tolerant: an absent, unreadable or malformed file, or a malformed member, loads as empty.
StoreContents loadStore(const std::filesystem::path& file);
// The file's compact JSON text; none when a string cannot be written as JSON (it is not valid UTF-8).
std::optional<std::string> storeText(const std::map<std::string, std::string>& known, double lastRun);
// Writes storeText, replacing the file atomically; false on failure.
bool saveStore(const std::filesystem::path& file, const StoreContents& contents);

}  // namespace lumisafe
