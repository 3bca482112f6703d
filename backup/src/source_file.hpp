#pragma once

#include "backup/photo_library.hpp"
#include "common/file_descriptor.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace lumisafe {

// What a file looked like at one moment. A write shows in the size, the modification time or the change
// time (which a write that puts the modification time back still moves); a file renamed over it, in the
// inode.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::int64_t changed = 0;   // nanoseconds since 1970
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of an open regular file; none for anything else or when it cannot be read.
std::optional<FileStamp> stampOf(int fd);

// A library file opened to be hashed and sent where it lies, with its stamp from before the first byte read.
struct OpenedSource {
  ExportOutcome outcome = ExportOutcome::unreadable;  // `exported` when the file is open and as listed
  FileDescriptor file;
  FileStamp stamp;
  std::optional<std::string> sha;  // its content hash, once hashed
};

// Opens the file without waiting (a pipe put where it was would hold the run until something wrote to it) and
// hashes it with positioned reads; `changed` when it is not as the library listed it or changes while it is
// read. A `stop` that turns true ends the reading early, as unreadable.
OpenedSource openAndHash(const SourceFile& listed, const std::atomic<bool>* stop = nullptr);

// Whether the file is still as `opened` stamped it.
bool unchanged(const OpenedSource& opened);

}  // namespace lumisafe
