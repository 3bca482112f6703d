/*
 * Reads regular files whole and replaces files so that the target's name leads to either the old
 * contents or the new. A replacement goes into a hidden temporary file, which commit closes and
 * renames over the target; the destructor deletes it if that never happened. A failed step is
 * remembered, so that a later commit refuses. Each fsync made here is counted in one counter for
 * the process.
 */
#include "common/files.hpp"

#include "common/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace lumisafe {
namespace {

std::atomic<std::uint64_t> flushes{0};

bool flush(int fd) {
  ++flushes;
  return ::fsync(fd) == 0;
}

}  // namespace

std::optional<std::string> readFileBytes(const std::filesystem::path& path, Links links) {
  return readFileBytes(path.c_str(), links);
}

std::optional<std::string> readFileBytes(const char* path, Links links) {
  // Non-blocking only so that opening a named pipe returns at once; a regular file reads as ever.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  FileDescriptor fd(::open(path, flags));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  // The size is only a hint for the allocation: the loop reads until the end, so a file that grew
  // meanwhile still fits.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                           Durability durability) {
  FileReplacement file(path, mode);
  return file.write(bytes) && file.commit(durability);
}

FileReplacement::FileReplacement(const std::filesystem::path& path, unsigned mode) : path_(path) {
  // The temporary file must lie beside the target, because rename cannot cross file systems. A
  // bare "a.txt" has no parent path and gives the template "./.a.txt.XXXXXX".
  const std::filesystem::path folder =
      path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  std::string name = ".";
  name += path_.filename().string();
  name += ".XXXXXX";
  temporary_ = (folder / name).string();
  // mkostemp writes the name it chose back into temporary_, which the later rename and unlink rely
  // on.
  fd_ = FileDescriptor(::mkostemp(temporary_.data(), O_CLOEXEC));
  if (!fd_) {
    temporary_.clear();
    return;
  }
  // mkostemp creates the file for its owner only; fchmod then sets the mode exactly, without the
  // umask.
  ok_ = ::fchmod(fd_.get(), static_cast<mode_t>(mode)) == 0;
}

FileReplacement::~FileReplacement() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileReplacement::write(std::string_view bytes) {
  ok_ = ok_ && writeAll(fd_.get(), bytes.data(), bytes.size());
  return ok_;
}

bool FileReplacement::commit(Durability durability) {
  const bool flushed = durability == Durability::flushed;
  // The data is flushed before the rename, or a crash could leave the target's name on incomplete
  // contents.
  const bool written = ok_ && (!flushed || flush(fd_.get()));
  // From here on, another write or commit fails.
  ok_ = false;
  if (!fd_ || !fd_.close() || !written || ::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
  // The temporary name is gone now, and an empty one tells the destructor there is nothing to
  // unlink.
  temporary_.clear();
  // The rename itself is durable only once the folder is flushed.
  if (flushed) {
    const std::filesystem::path folder =
        path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) flush(dir.get());
  }
  return true;
}

std::uint64_t replaceFlushCount() {
  return flushes;
}

}  // namespace lumisafe
