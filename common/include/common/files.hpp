#pragma once

#include "common/file_descriptor.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// Whether the last component of a path read may be a symbolic link. Where others can plant files (the
// picture cache), a link would serve whatever it points at.
enum class Links { follow, refuse };

// The whole content of a regular file; none when it is missing, not a regular file (a folder, a pipe that
// would block, a refused link), or unreadable.
std::optional<std::string> readFileBytes(const std::filesystem::path& path, Links links = Links::follow);
// The same for a path already in text form, which spares parsing it into components.
std::optional<std::string> readFileBytes(const char* path, Links links = Links::follow);

// Whether a replaced file must survive a power cut (a record of what was done) or only be whole whenever
// it is read (a cache, whose files can be fetched again).
enum class Durability { flushed, atomicOnly };

// Replaces `path` in one step: the bytes go to a temporary file in the same folder and are renamed over
// the old file, so readers and a crash see the old or the new content whole. When flushed, the file and
// then its folder are flushed to disk as well. `mode` gives the new file's permissions. False when
// anything fails (the old file is then untouched).
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600,
                           Durability durability = Durability::flushed);

// A file's new content written in pieces, for content too large to be worth holding whole in memory: the
// pieces go to a temporary file in the same folder, and commit() puts it in the file's place in one step, as
// replaceFileAtomically does. Dropped without a commit, it leaves nothing behind and the old file untouched.
class FileReplacement {
 public:
  explicit FileReplacement(const std::filesystem::path& path, unsigned mode = 0600);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Appends `bytes`; false once anything failed (the commit then fails too).
  bool write(std::string_view bytes);
  // Flushes as `durability` asks, and renames the temporary file over the old one; false on failure. Once.
  bool commit(Durability durability = Durability::flushed);

 private:
  std::filesystem::path path_;
  std::string temporary_;  // empty once renamed or removed
  FileDescriptor fd_;
  bool ok_ = false;
};

// How many flushes to disk replaceFileAtomically and FileReplacement have asked for in this process, so that
// a test can tell which writes pay for them.
std::uint64_t replaceFlushCount();

}  // namespace lumisafe
