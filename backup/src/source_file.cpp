/*
 * Hashes a library file through one descriptor and takes its stamp before and after the reading,
 * so the digest belongs to the content that was listed. openAndHash fills its result step by step
 * and hands it back as it stands on a failure, with the outcome still at its default of
 * unreadable. The descriptor stays open in the result, which lets unchanged() stamp that same file
 * again later.
 */
#include "source_file.hpp"

#include "common/content_hash.hpp"

#include <fcntl.h>

#include <cerrno>
#include <memory>

namespace lumisafe {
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
    // The offset moves only after a successful read, so an interrupted one is repeated at the same
    // place.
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
