#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// Streaming SHA-256 whose result is written as 64 lower-case hexadecimal digits.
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

// The content hash of a file, read in 4 MiB blocks; none when it cannot be opened. A read error part-way ends
// the input as the end of the file would.
std::optional<std::string> contentHash(const std::filesystem::path& file);

inline constexpr std::size_t kBlockSize = 4194304;  // hashing and upload chunks alike

}  // namespace lumisafe
