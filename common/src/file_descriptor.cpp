/*
 * Moves whole buffers through system calls that may transfer less than asked, going on from where
 * the last call stopped and repeating a call that a signal interrupted. Both reads share one loop
 * and report how much arrived, while the writes report only success or failure. The forms that
 * take an offset leave the descriptor's own position alone.
 */
#include "common/file_descriptor.hpp"

#include <fcntl.h>

#include <cerrno>

namespace lumisafe {
namespace {

// Repeats `step(done)` until `size` bytes are read, the file ends (0) or it fails (-1).
template <typename Step>
ssize_t readFully(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = step(done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // A count below size therefore means the end of the file, not an error: asking for 10 bytes of
    // a 6-byte file returns 6.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since repeating a write that makes no progress could loop for
    // ever.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

ssize_t readAll(int fd, char* buffer, std::size_t size) {
  return readFully(size, [&](std::size_t done) { return ::read(fd, buffer + done, size - done); });
}

ssize_t readAllAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  return readFully(size, [&](std::size_t done) {
    return ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
  });
}

bool syncFolder(const std::filesystem::path& folder) {
  const FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return handle && ::fsync(handle.get()) == 0;
}

}  // namespace lumisafe
