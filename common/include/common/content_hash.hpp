#pragma once

#include <openssl/evp.h>

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

inline constexpr std::size_t kBlockSize = 4194304;  // hashing and upload chunks alike

// A content hash names a photo on the hub and on the client: SHA-256 as exactly 64 lower-case hexadecimal
// digits.
bool isContentHash(std::string_view text);

// Streaming SHA-256 whose result is written as 64 lower-case hexadecimal digits; empty when OpenSSL failed.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::string finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string sha256Hex(std::string_view bytes);

// The content hash of a file, read in blocks of kBlockSize; none when it cannot be opened, a read fails
// part-way, or the file changes while it is read (a hash of part of a file would be recorded as the whole).
std::optional<std::string> contentHash(const std::filesystem::path& file);

// The same with the read replaced, so that a fault can be put in its place.
using BlockRead = std::function<ssize_t(int fd, char* into, std::size_t size)>;
std::optional<std::string> contentHash(const std::filesystem::path& file, const BlockRead& read);

}  // namespace lumisafe
