/*
 * Computes SHA-256 digests as lowercase hex, for bytes in memory and for files read block by
 * block. A failed OpenSSL step drops the context, after which updates do nothing and finishing
 * gives an empty string, so callers need to check only the end result. The file form compares the
 * size and modification time from before and after reading, and gives no digest when they differ.
 */
#include "common/content_hash.hpp"

#include "common/file_descriptor.hpp"
#include "common/hex.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace lumisafe {

// Uppercase digits are refused, which matches the form toHex writes.
bool isContentHash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
}

void Sha256::update(std::string_view bytes) {
  if (context_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) context_.reset();
}

// The first success releases the context, so a second call returns an empty string.
std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
  context_.reset();
  return toHex({digest, length});
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}


namespace {

struct FileState {
  std::int64_t size = -1;
  std::int64_t modified = -1;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> stateOf(int fd) {
  struct stat info {};
  // Asking the open descriptor rather than the path ties the answer to the very file being read.
  // Folders, pipes and devices have no state here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Whole nanoseconds: 2 s and 5 ns become 2000000005.
  return FileState{static_cast<std::int64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::optional<std::string> contentHash(const std::filesystem::path& file) {
  return contentHash(file, [](int fd, char* into, std::size_t size) { return ::read(fd, into, size); });
}

std::optional<std::string> contentHash(const std::filesystem::path& file, const BlockRead& read) {
  FileDescriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return std::nullopt;
  const std::optional<FileState> before = stateOf(input.get());
  if (!before) return std::nullopt;
  Sha256 hash;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t got = read(input.get(), block.get(), kBlockSize);
    // A custom reader must report as read() does: a negative count with errno set, where EINTR
    // means the same block is asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.update({block.get(), static_cast<std::size_t>(got)});
    total += got;
  }
  // The end came where the size said it would, and the file is as it was when reading began.
  if (total != before->size || stateOf(input.get()) != before) return std::nullopt;
  std::string digest = hash.finish();
  if (digest.empty()) return std::nullopt;
  return digest;
}

}  // namespace lumisafe
