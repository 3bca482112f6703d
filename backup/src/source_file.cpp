#include "source_file.hpp"

#include "common/content_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace lumisafe {
namespace {

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> stampOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_dev)};
}

OpenedSource openAndHash(const SourceFile& listed, const std::atomic<bool>* stop) {
  OpenedSource opened;
  opened.file = FileDescriptor(::open(listed.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!opened.file) return opened;
  const std::optional<FileStamp> before = stampOf(opened.file.get());
  if (!before || before->size != listed.size || before->modified != listed.modified) {
    opened.outcome = ExportOutcome::changed;
    return opened;
  }
  opened.stamp = *before;
  Sha256 hash;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::int64_t offset = 0;
  for (;;) {
    if (stop && stop->load()) return opened;
    const ssize_t got = ::pread(opened.file.get(), block.get(), kBlockSize, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return opened;
    if (got == 0) break;
    hash.update({block.get(), static_cast<std::size_t>(got)});
    offset += got;
  }
  // A file that grew or shrank under the reads, or was written to at all, is hashed again next run.
  if (offset != opened.stamp.size || !unchanged(opened)) {
    opened.outcome = ExportOutcome::changed;
    return opened;
  }
  std::string digest = hash.finish();
  if (digest.empty()) return opened;
  opened.sha = std::move(digest);
  opened.outcome = ExportOutcome::exported;
  return opened;
}

bool unchanged(const OpenedSource& opened) {
  return opened.file && stampOf(opened.file.get()) == opened.stamp;
}

}  // namespace lumisafe
