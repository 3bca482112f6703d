#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

// A content hash names a file on the hub: SHA-256 as exactly 64 lower-case hexadecimal digits.
bool isContentHash(std::string_view text);

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  std::string hex();  // finishes the hash

 private:
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context_;
};

std::string sha256Hex(std::string_view bytes);

// The content hash of a whole file, read in 4 MiB blocks; none when it cannot be read to the end.
std::optional<std::string> hashFile(const std::filesystem::path& file);

}  // namespace lumisafe::server
