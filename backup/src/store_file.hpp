#pragma once

#include "backup/backup_owner.hpp"

#include <filesystem>
#include <unordered_map>
#include <optional>
#include <string>

namespace lumisafe {

// The backup store file: {"known": {asset key: content hash}, "last": milliseconds since 1970,
// "owner": {"hub", "pin", "account"}}. Readers that know only "known" and "last" ignore "owner".
// What is backed up: asset key to content hash.
using KnownAssets = std::unordered_map<std::string, std::string>;

struct StoreContents {
  KnownAssets known;
  double lastRun = 0;
  std::optional<BackupOwner> owner;  // none in a file written before owners were recorded
};

// Tolerant: an absent, unreadable or malformed file, or a malformed member, loads as empty.
StoreContents loadStore(const std::filesystem::path& file);
// The file's compact JSON text, members in no particular order; none when a string cannot be written as JSON
// (it is not valid UTF-8).
std::optional<std::string> storeText(const KnownAssets& known, double lastRun,
                                     const std::optional<BackupOwner>& owner = std::nullopt);
// Writes storeText, replacing the file atomically; false on failure.
bool saveStore(const std::filesystem::path& file, const StoreContents& contents);

}  // namespace lumisafe
