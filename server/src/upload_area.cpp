/*
 * Keeps unfinished uploads on disk in a folder per account, with the expected total in the file
 * name and the bytes received so far as the file size. Progress is read back from there, so an
 * upload can resume after a restart. find(), write() and discard() take no lock: the caller holds
 * the mutex from lockFor() across them. sweep() locks for itself.
 */
#include "server/upload_area.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <vector>

namespace lumisafe::server {
namespace {

// The total from a file name "<hash>-<total>", when the name has that form.
std::optional<std::uint64_t> totalIn(const std::string& name, const std::string& sha) {
  if (name.size() <= sha.size() + 1 || name.compare(0, sha.size(), sha) != 0 || name[sha.size()] != '-')
    return std::nullopt;
  std::uint64_t total = 0;
  const char* first = name.data() + sha.size() + 1;
  const char* last = name.data() + name.size();
  auto [end, error] = std::from_chars(first, last, total);
  // The digits must run to the end: for hash "abc", "abc-120" gives 120, while "abc-12x" or a
  // number beyond 64 bits gives none.
  if (error != std::errc() || end != last) return std::nullopt;
  return total;
}

}  // namespace

std::mutex& UploadArea::lockFor(std::int64_t account, const std::string& sha) {
  const std::size_t mix = std::hash<std::string>{}(sha) ^ std::hash<std::int64_t>{}(account);
  // Different uploads can share a stripe, so a thread holding one of these locks must not take
  // another.
  return stripes_[mix % stripes_.size()];
}

std::optional<PartialUpload> UploadArea::find(std::int64_t account, const std::string& sha) const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(account), error)) {
    const std::string name = entry.path().filename().string();
    if (auto total = totalIn(name, sha)) {
      const auto size = std::filesystem::file_size(entry.path(), error);
      if (error) return std::nullopt;
      return PartialUpload{*total, size, entry.path()};
    }
  }
  return std::nullopt;
}

WriteOutcome UploadArea::write(std::int64_t account, const std::string& sha, std::uint64_t total,
                               std::uint64_t offset, std::string_view bytes) const {
  std::error_code error;
  std::filesystem::create_directories(folderOf(account), error);
  const std::filesystem::path file = folderOf(account) / (sha + "-" + std::to_string(total));
  const FileDescriptor handle(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!handle) return errno == ENOSPC ? WriteOutcome::NoSpace : WriteOutcome::Failed;
  if (writeAllAt(handle.get(), bytes, offset)) return WriteOutcome::Ok;
  // Taken before ftruncate, which may overwrite errno.
  const bool full = errno == ENOSPC || errno == EDQUOT;
  // The size is the resume offset, so a failed chunk's bytes are cut off: one at 4096 that breaks
  // after 1000 bytes leaves 4096, not 5096.
  [[maybe_unused]] const int cut = ::ftruncate(handle.get(), static_cast<off_t>(offset));
  return full ? WriteOutcome::NoSpace : WriteOutcome::Failed;
}

bool UploadArea::discard(std::int64_t account, const std::string& sha) const {
  bool removed = false;
  // One hash may have files with different totals, so this repeats until find() sees none; a
  // failed removal must end the loop or it would spin.
  while (auto partial = find(account, sha)) {
    std::error_code error;
    if (!std::filesystem::remove(partial->file, error)) break;
    removed = true;
  }
  return removed;
}

std::uint64_t UploadArea::bytesBesides(std::int64_t account, const std::string& sha) const {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(account), error)) {
    // Left out because the caller counts this upload at its full total.
    if (totalIn(entry.path().filename().string(), sha)) continue;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(entry.path(), sizeError);
    if (!sizeError) bytes += size;
  }
  return bytes;
}

int UploadArea::sweep(std::filesystem::file_time_type before) {
  std::vector<std::filesystem::path> stale;
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator(root_, error)) {
    std::error_code inner;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(), inner)) {
      std::error_code timeError;
      // A failed query yields the earliest time, which would look stale without the error check.
      if (entry.last_write_time(timeError) < before && !timeError) stale.push_back(entry.path());
    }
  }
  int removed = 0;
  for (const auto& file : stale) {
    const std::string name = file.filename().string();
    // The folder name and the first 64 characters of the file name give back the account and hash,
    // and so the same lock that chunks take.
    const std::int64_t account = std::strtoll(file.parent_path().filename().c_str(), nullptr, 10);
    std::lock_guard lock(lockFor(account, name.substr(0, 64)));
    // Checked again under the lock: a chunk may have arrived since the listing.
    std::error_code timeError;
    if (std::filesystem::last_write_time(file, timeError) < before && !timeError &&
        std::filesystem::remove(file, timeError))
      ++removed;
  }
  return removed;
}

}  // namespace lumisafe::server
