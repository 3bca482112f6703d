/*
 * Owns a POSIX file descriptor and reads, writes, resizes and syncs through it. A descriptor of -1
 * stands for no file, as after a failed open or a release. Reads and writes loop over partial
 * transfers and interrupted calls, so a read shorter than asked means the file ended.
 */
#include "server/file_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumisafe::server {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

FileHandle FileHandle::openForReading(const std::filesystem::path& file) {
  return FileHandle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

FileHandle FileHandle::openForWriting(const std::filesystem::path& file) {
  // Without O_TRUNC an existing file keeps its content, so writeAt can fill in parts of it. A new
  // file is readable and writable by its owner alone.
  return FileHandle(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

namespace {

// Repeats `step(done)` until `size` bytes are read, the file ends (0) or it fails (-1); an interrupted
// call is retried.
template <typename Step>
ssize_t readFully(std::size_t size, Step step) {
  // Counts the bytes so far: if 10 are wanted and 6 arrive, the next step asks for 4, placed after
  // those 6.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = step(done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t FileHandle::read(char* buffer, std::size_t size) const {
  return readFully(size, [&](std::size_t done) { return ::read(fd_, buffer + done, size - done); });
}

ssize_t FileHandle::readAt(char* buffer, std::size_t size, std::uint64_t offset) const {
  return readFully(size, [&](std::size_t done) {
    // pread leaves the descriptor's own position alone, so this does not shift where read
    // continues.
    return ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
  });
}

bool FileHandle::writeAt(std::string_view bytes, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop could spin. Bytes written before the failure stay in
    // the file.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool FileHandle::truncate(std::uint64_t size) const {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool FileHandle::sync() const {
  return ::fsync(fd_) == 0;
}

std::int64_t FileHandle::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

// A file's own sync need not cover its name in the folder; syncing the folder makes new or renamed
// entries last through a power cut.
bool syncFolder(const std::filesystem::path& folder) {
  const FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return handle && handle.sync();
}

}  // namespace lumisafe::server
