#include "restore_layout.hpp"

#include "core/download_name.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lumisafe {
namespace {

constexpr int kMostCandidates = 10000;

// One step from `part` to `target` that fails with EEXIST rather than replacing a file. File systems
// without RENAME_NOREPLACE get a hard link, which is just as exclusive, and then lose the old name.
bool moveNoReplace(const std::filesystem::path& part, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(part.c_str(), target.c_str()) != 0) return false;
  ::unlink(part.c_str());
  return true;
}

}  // namespace

std::filesystem::path restoreSubfolder(std::int64_t taken, std::optional<int> offsetMinutes) {
  if (taken == 0) return std::filesystem::path("Без даты");
  // Floor division, so a moment before 1970 falls in the second it belongs to.
  std::time_t seconds = static_cast<std::time_t>(taken / 1000 - (taken % 1000 < 0 ? 1 : 0));
  std::tm local{};
  // The wall clock where it was taken: the moment moved by the zone's offset, read as UTC.
  const std::time_t there = seconds + static_cast<std::time_t>(offsetMinutes.value_or(0)) * 60;
  if (!(offsetMinutes ? ::gmtime_r(&there, &local) : ::localtime_r(&seconds, &local)))
    return std::filesystem::path("Без даты");
  const int month = local.tm_mon + 1;
  return std::filesystem::path(std::to_string(local.tm_year + 1900)) /
         ((month < 10 ? "0" : "") + std::to_string(month));
}

NameCandidates::NameCandidates(std::filesystem::path folder, const std::string& hubName)
    : folder_(std::move(folder)), base_(downloadBaseName(hubName)) {}

std::optional<std::filesystem::path> NameCandidates::operator[](int counter) const {
  if (counter < 1 || counter > kMostCandidates) return std::nullopt;
  return folder_ / (counter == 1 ? base_ : downloadCandidate(base_, counter));
}

bool setModifiedTime(const std::filesystem::path& file, std::int64_t taken) {
  if (taken == 0) return true;
  std::int64_t seconds = taken / 1000, ms = taken % 1000;
  if (ms < 0) {
    seconds -= 1;
    ms += 1000;
  }
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<std::time_t>(seconds), static_cast<long>(ms * 1'000'000)}};
  return ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::filesystem::path> placeExclusively(const std::filesystem::path& part,
                                                      const NameCandidates& names) {
  for (int counter = 1;; ++counter) {
    const std::optional<std::filesystem::path> target = names[counter];
    if (!target) {
      errno = EEXIST;
      return std::nullopt;
    }
    if (moveNoReplace(part, *target)) return target;
    if (errno != EEXIST) return std::nullopt;
  }
}

}  // namespace lumisafe
