/*
 * Turns what the system reports of a regular file into a stamp of size, times and inode, so that
 * two stamps can be compared to notice a change.
 */
#include "backup/file_stamp.hpp"

#include <sys/stat.h>

namespace lumisafe {
namespace {

std::optional<FileStamp> stampFrom(const struct stat& attributes) {
  if (!S_ISREG(attributes.st_mode)) return std::nullopt;
  // Times become whole nanoseconds: 2 s and 5 ns give 2000000005.
  constexpr std::int64_t kBillion = 1'000'000'000;
  return FileStamp{
      static_cast<std::int64_t>(attributes.st_size),
      static_cast<std::int64_t>(attributes.st_mtim.tv_sec) * kBillion + attributes.st_mtim.tv_nsec,
      static_cast<std::int64_t>(attributes.st_ctim.tv_sec) * kBillion + attributes.st_ctim.tv_nsec,
      static_cast<std::uint64_t>(attributes.st_ino)};
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
  struct stat attributes {};
  if (::stat(file.c_str(), &attributes) != 0) return std::nullopt;
  return stampFrom(attributes);
}

// Asks the open descriptor, so the answer stays with that file even if its path now names another.
std::optional<FileStamp> stampOf(int fd) {
  struct stat attributes {};
  if (::fstat(fd, &attributes) != 0) return std::nullopt;
  return stampFrom(attributes);
}

}  // namespace lumisafe
