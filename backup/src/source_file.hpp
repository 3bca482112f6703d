#pragma once

#include "backup/file_stamp.hpp"
#include "backup/photo_library.hpp"
#include "common/file_descriptor.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace lumisafe {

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
