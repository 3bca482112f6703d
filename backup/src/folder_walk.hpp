#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

// A regular file found under one of the roots, with what tells whether it changed.
struct FoundFile {
  std::uint32_t root = 0;  // its root's place in the walked roots
  std::uint32_t path = 0;  // where its path, relative to the root, lies in FoundFiles::text
  std::uint32_t pathSize = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
};

// The files a walk found, their paths kept together in one text.
struct FoundFiles {
  std::vector<FoundFile> files;
  std::string text;

  std::string_view path(const FoundFile& file) const { return {text.data() + file.path, file.pathSize}; }
};

// Finds every regular file under the `roots` (absolute paths), skipping hidden files and folders (a leading
// "."), symbolic links, and the folders in `excluded` (absolute paths). Unreadable folders are passed over.
// Runs on the calling thread; the files come in no particular order. `expected` is about how many there are.
// `found`, when given, learns after each folder how many files were found so far.
FoundFiles walkFolders(const std::vector<std::string>& roots,
                       const std::vector<std::filesystem::path>& excluded, std::size_t expected = 0,
                       std::atomic<std::int64_t>* found = nullptr);

}  // namespace lumisafe
