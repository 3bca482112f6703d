/*
 * Replaces a file in one step by renaming a finished temporary over it, and reads a file whole
 * into memory. Both report failure through the return value.
 */
#include "atomic_file.hpp"

#include "file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace lumisafe {

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // For `state.json` the pattern is `.state.json.XXXXXX`, whose last six characters mkostemp
  // replaces. It sits beside the target because a rename cannot cross file systems.
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder / name).string();
  FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return false;
  // Flushed before the rename: otherwise a crash could leave the target's name on data that never
  // reached the disk.
  const bool written =
      writeAll(file.get(), bytes.data(), bytes.size()) && ::fsync(file.get()) == 0 && file.close();
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk only with the folder.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) ::fsync(directory.get());
  return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal cut the read short before it got anything: try again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace lumisafe
