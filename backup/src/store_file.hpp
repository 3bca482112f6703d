#pragma once

#include "backup/backup_owner.hpp"
#include "backup/file_stamp.hpp"
#include "common/json.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumisafe {

// The backup store file: {"known": {asset key: content hash}, "last": milliseconds since 1970,
// "owner": {"hub", "pin", "account"}, "files": {asset key: [size, modified, changed, inode]}}. Readers that
// know only "known" and "last" ignore the rest. "files" holds what a backed-up asset's file looked like
// when it was hashed (times in nanoseconds), where the library could tell.
// What is backed up: asset key to content hash.
using KnownAssets = std::unordered_map<std::string, std::string>;
using KnownStamps = std::unordered_map<std::string, FileStamp>;

struct StoreContents {
  KnownAssets known;
  double lastRun = 0;
  std::optional<BackupOwner> owner;  // none in a file written before owners were recorded
  KnownStamps stamps;                // of assets in `known` only
};

// One file stamp as the store writes it: [size,modified,changed,inode]; and read back, none when malformed.
std::string stampText(const FileStamp& stamp);
std::optional<FileStamp> stampFrom(const Value& value);
// The owner member of the store or of a journal line; none when absent or malformed.
std::optional<BackupOwner> ownerFrom(const Value& document);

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
                const std::function<bool(std::string_view)>& put, const KnownStamps& stamps = {});
// Writes storeText, with the stamps, replacing the file atomically; false on failure.
bool saveStore(const std::filesystem::path& file, const StoreContents& contents);

}  // namespace lumisafe
