#include "file_export.hpp"

#include "content_hash.hpp"
#include "file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lumisafe {
namespace {

bool unchanged(int fd, const ListedFile& listed) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_size == listed.size &&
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
  std::vector<char> block(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kBlockSize)));
  std::int64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return copied == size;
    if (observer) observer({block.data(), static_cast<std::size_t>(got)});
    if (!writeAll(to, block.data(), static_cast<std::size_t>(got))) return false;
    copied += got;
  }
}

}  // namespace

bool exportFile(const ListedFile& from, const std::filesystem::path& to,
                const PhotoLibrary::ExportObserver& observer) {
  FileDescriptor source(::open(from.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source || !unchanged(source.get(), from)) return false;
  // A new file only: never write through a link or over something already there.
  FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!target) return false;
  bool copied = !observer && copyInKernel(source.get(), target.get(), from.size);
  if (!copied) copied = copyByHand(source.get(), target.get(), from.size, observer);
  copied = copied && unchanged(source.get(), from) && target.close();
  if (!copied) ::unlink(to.c_str());
  return copied;
}

}  // namespace lumisafe
