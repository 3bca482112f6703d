#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

// An open file descriptor, closed when the handle goes away. Reads and writes retry interrupted calls
// and short transfers; they report -1 / false on failure with errno left as the system set it.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  static FileHandle openForReading(const std::filesystem::path& file);
  // Opens for writing, creating the file readable by its owner only.
  static FileHandle openForWriting(const std::filesystem::path& file);

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();

  // Sequential read of up to `size` bytes: 0 at the end of the file.
  ssize_t read(char* buffer, std::size_t size) const;
  // Positioned read of up to `size` bytes.
  ssize_t readAt(char* buffer, std::size_t size, std::uint64_t offset) const;
  bool writeAt(std::string_view bytes, std::uint64_t offset) const;
  bool truncate(std::uint64_t size) const;
  bool sync() const;
  // -1 when the size cannot be read.
  std::int64_t size() const;

 private:
  int fd_ = -1;
};

// Makes a rename or a new file in `folder` survive a power cut.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace lumisafe::server
