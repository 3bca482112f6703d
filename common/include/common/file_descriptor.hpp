#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace lumisafe {

// Owns a POSIX file descriptor and closes it on every way out.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Hands the descriptor to a new owner, which closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// The transfers below retry interruptions and short transfers; on failure errno is as the system left it.

// Writes all of `data`.
bool writeAll(int fd, const char* data, std::size_t size);
// Writes all of `bytes` at `offset`.
bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);
// Reads up to `size` bytes, fewer only at the end of the file: the count, or -1.
ssize_t readAll(int fd, char* buffer, std::size_t size);
// The same at `offset`, leaving the file position alone.
ssize_t readAllAt(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// Makes a rename or a new file in `folder` survive a power cut.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace lumisafe
