#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumisafe {

// What a file looked like at one moment: an edit that keeps the name, and even puts the modification time
// back, still changes the change time, and a file written anew under the old name has another inode.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::int64_t changed = 0;   // the inode's change time, nanoseconds since 1970
  std::uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file a path names (a link followed); none when it cannot be read.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);
// The stamp of an open regular file; none for anything else or when it cannot be read.
std::optional<FileStamp> stampOf(int fd);

}  // namespace lumisafe
