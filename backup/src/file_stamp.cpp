#include "backup/file_stamp.hpp"

#include <sys/stat.h>

namespace lumisafe {

std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
  struct stat attributes {};
  if (::stat(file.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) return std::nullopt;
  constexpr std::int64_t kBillion = 1'000'000'000;
  return FileStamp{
      static_cast<std::int64_t>(attributes.st_size),
      static_cast<std::int64_t>(attributes.st_mtim.tv_sec) * kBillion + attributes.st_mtim.tv_nsec,
      static_cast<std::int64_t>(attributes.st_ctim.tv_sec) * kBillion + attributes.st_ctim.tv_nsec,
      static_cast<std::uint64_t>(attributes.st_ino)};
}

}  // namespace lumisafe
