#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumisafe {

// A regular file found under a root, with what tells whether it changed.
struct FoundFile {
  std::string path;  // relative to the root
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
};

// Visits every regular file under `root`, skipping hidden files and folders (a leading "."), symbolic links,
// and the folders in `excluded` (absolute paths). Unreadable folders are passed over.
void walkFolder(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded,
                const std::function<void(FoundFile&&)>& visit);

}  // namespace lumisafe
