#include "file_export.hpp"

#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace lumisafe {
namespace {

bool unchanged(int fd, const ListedFile& listed) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == listed.size &&
         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec ==
             listed.modified;
}

// In the kernel; false when the file systems cannot do it, so the caller copies by hand from the start.
bool copyInKernel(int from, int to, std::int64_t size) {
  std::int64_t copied = 0;
  while (copied < size) {
    const ssize_t now =
        ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - copied), 0);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    copied += now;
  }
  return true;
}

bool copyByHand(int from, int to, std::int64_t size, const PhotoLibrary::ExportObserver& observer) {
  if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0 || ::ftruncate(to, 0) != 0)
    return false;
  const auto capacity = static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kBlockSize));
  const auto block = std::make_unique_for_overwrite<char[]>(capacity);
  std::int64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(from, block.get(), capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return copied == size;
    if (observer) observer({block.get(), static_cast<std::size_t>(got)});
    if (!writeAll(to, block.get(), static_cast<std::size_t>(got))) return false;
    copied += got;
  }
}

bool observeAll(int from, std::int64_t size, const PhotoLibrary::ExportObserver& observer) {
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::int64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(from, block.get(), kBlockSize, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return offset == size;
    observer({block.get(), static_cast<std::size_t>(got)});
    offset += got;
  }
}

// A large file is copied in the kernel on a second thread while this one reads it for the observer, so that
// hashing overlaps the copy rather than following it. What was observed is what was copied as long as the
// file did not change, which the caller checks once both are done.
bool copyWhileObserving(int from, int to, std::int64_t size, const PhotoLibrary::ExportObserver& observer) {
  bool copied = false;
  std::thread copier;
  try {
    copier = std::thread([&] { copied = copyInKernel(from, to, size) || copyByHand(from, to, size, {}); });
  } catch (const std::system_error&) {
    return copyByHand(from, to, size, observer);
  }
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  };
  bool observed = false;
  {
    const Join join{copier};  // joined on every way out, an observer that throws included
    observed = observeAll(from, size, observer);
  }
  return copied && observed;
}

constexpr std::int64_t kOverlapFrom = 8 << 20;  // below this a second thread costs more than it saves

}  // namespace

ExportOutcome exportFile(const ListedFile& from, const std::filesystem::path& to,
                         const PhotoLibrary::ExportObserver& observer) {
  // Without waiting: a pipe put where the file was would hold the run until something wrote to it.
  FileDescriptor source(::open(from.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!source) return ExportOutcome::unreadable;
  if (!unchanged(source.get(), from)) return ExportOutcome::changed;
  // A new file only: never write through a link or over something already there.
  FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!target) return ExportOutcome::unreadable;
  bool copied = false;
  if (!observer) {
    copied = copyInKernel(source.get(), target.get(), from.size) ||
             copyByHand(source.get(), target.get(), from.size, {});
  } else if (from.size >= kOverlapFrom) {
    copied = copyWhileObserving(source.get(), target.get(), from.size, observer);
  } else {
    copied = copyByHand(source.get(), target.get(), from.size, observer);
  }
  const bool same = unchanged(source.get(), from);
  copied = copied && same && target.close();
  if (copied) return ExportOutcome::exported;
  ::unlink(to.c_str());
  return same ? ExportOutcome::unreadable : ExportOutcome::changed;
}

}  // namespace lumisafe
