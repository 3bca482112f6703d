#pragma once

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

// The files one thread of a walk found, their paths kept together in one text.
struct FoundFiles {
  std::vector<FoundFile> files;
  std::string text;

  std::string_view path(const FoundFile& file) const { return {text.data() + file.path, file.pathSize}; }
};

// Finds every regular file under the `roots` (absolute paths), skipping hidden files and folders (a leading
// "."), symbolic links, and the folders in `excluded` (absolute paths). Unreadable folders are passed over.
// Reading a file's attributes is most of the work and scales across cores, so folders are shared out among
// up to `threads` threads, the caller's among them; the files come in no particular order, a list a thread.
// `expected`, about how many files there are, makes room for them at once.
std::vector<FoundFiles> walkFolders(const std::vector<std::string>& roots,
                                    const std::vector<std::filesystem::path>& excluded, unsigned threads,
                                    std::size_t expected = 0);

}  // namespace lumisafe
