#include "restore_layout.hpp"

#include "core/download_name.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The name cut to `most` bytes, keeping its extension and never ending inside a UTF-8 sequence, as long names
// fail on the file system rather than taking a numbered candidate.
std::string fitted(const std::string& name, std::size_t most) {
  if (name.size() <= most) return name;
  const std::size_t dot = name.find_last_of('.');
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // An "extension" that is most of the name is the name itself.
  if (extension.size() > most / 2) extension.clear();
  std::size_t keep = most - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

std::size_t longestName(const std::filesystem::path& folder) {
  const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return most > 0 && most < NAME_MAX ? static_cast<std::size_t>(most) : NAME_MAX;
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
    : folder_(std::move(folder)), base_(downloadBaseName(hubName)), most_(longestName(folder_)) {}

std::optional<std::filesystem::path> NameCandidates::operator[](int counter) const {
  if (counter < 1 || counter > kMostCandidates) return std::nullopt;
  if (counter == 1) return folder_ / fitted(base_, most_);
  // Room for the counter is made in the name, so a long name's candidates stay distinct.
  const std::size_t counterLength = 1 + std::to_string(counter).size();
  return folder_ / downloadCandidate(fitted(base_, most_ - counterLength), counter);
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
    // A name the file system finds too long is as unusable as a taken one: the next candidate is tried.
    if (errno != EEXIST && errno != ENAMETOOLONG) return std::nullopt;
  }
}

}  // namespace lumisafe
