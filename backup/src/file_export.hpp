#pragma once

#include "backup/photo_library.hpp"

#include <cstdint>
#include <filesystem>

namespace lumisafe {

// What a file looked like when it was listed.
struct ListedFile {
  std::filesystem::path path;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
};

// Copies `from` to a new file `to`, in the kernel when nobody observes the bytes. Fails, leaving nothing at
// `to`, when the source is not as it was listed or changes while it is copied (`changed`): a half-written
// file is never exported.
ExportOutcome exportFile(const ListedFile& from, const std::filesystem::path& to,
                         const PhotoLibrary::ExportObserver& observer);

}  // namespace lumisafe
