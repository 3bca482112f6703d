#pragma once

#include "backup/backup_owner.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
// About how many bytes of the text writeStore hands over at a time.
constexpr std::size_t kStorePiece = 64 * 1024;
// The same text handed to `put` in pieces as it is made, so that a store of a hundred thousand entries is
// never held whole in memory; false when a string cannot be written as JSON or `put` returns false (nothing
// more is put then).
bool writeStore(const KnownAssets& known, double lastRun, const std::optional<BackupOwner>& owner,
                const std::function<bool(std::string_view)>& put);
// Writes storeText, replacing the file atomically; false on failure.
bool saveStore(const std::filesystem::path& file, const StoreContents& contents);

}  // namespace lumisafe
