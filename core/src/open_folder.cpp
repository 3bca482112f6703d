/*
 * Opens folders as handles and walks down from one handle to the next, so each step starts from
 * the folder really opened and not from a path looked up again.
 */
#include "open_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumisafe {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  std::error_code error;
  // The error is not looked at: the open below decides, and leaves errno for the caller.
  std::filesystem::create_directories(folder, error);
  FileDescriptor fd(::open(folder.c_str(), kFolderFlags));
  if (!fd) return std::nullopt;
  return OpenFolder(std::move(fd));
}

std::optional<OpenFolder> OpenFolder::below(const std::filesystem::path& relative, bool create) const {
  // A duplicate, so the walk can replace and close its handle without closing this object's own.
  // An empty path or "." gives a second handle to the same folder.
  FileDescriptor step(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!step) return std::nullopt;
  for (const auto& piece : relative) {
    const std::string name = piece.string();
    if (name.empty() || name == ".") continue;
    // Refused because it would lead up, out of the folder reached so far.
    if (name == "..") {
      errno = EACCES;
      return std::nullopt;
    }
    // O_NOFOLLOW guards only the last part of a path, hence one name at a time.
    int next = ::openat(step.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
      // Another job may make the same folder at the same moment; either way it is then opened as found.
      if (::mkdirat(step.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
      next = ::openat(step.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (next < 0) return std::nullopt;
    step = FileDescriptor(next);
  }
  return OpenFolder(std::move(step));
}

// Valid only while this object is open, as the descriptor's number may be reused afterwards.
std::filesystem::path OpenFolder::path() const {
  return std::filesystem::path("/proc/self/fd") / std::to_string(fd_.get());
}

}  // namespace lumisafe
