#pragma once

#include "common/file_descriptor.hpp"

#include <filesystem>
#include <optional>

namespace lumisafe {

// A folder held open, so that a link planted along its path after it was opened leads nothing elsewhere.
// path() names it through the open handle for calls that take a path.
class OpenFolder {
 public:
  // The folder itself, created when missing; it may be reached through links, as the user named it. None with
  // errno set when it cannot be opened.
  static std::optional<OpenFolder> open(const std::filesystem::path& folder);

  // The folder `relative` below this one, each step opened without following a link and created when missing
  // if `create`. None with errno set when a step is a link (ELOOP), not a folder (ENOTDIR) or absent.
  std::optional<OpenFolder> below(const std::filesystem::path& relative, bool create) const;

  int fd() const { return fd_.get(); }
  std::filesystem::path path() const;

 private:
  explicit OpenFolder(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace lumisafe
