#include "common/content_hash.hpp"

#include "common/file_descriptor.hpp"
#include "common/hex.hpp"

#include <fcntl.h>

#include <algorithm>

namespace lumisafe {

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

std::optional<std::string> contentHash(const std::filesystem::path& file) {
  FileDescriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return std::nullopt;
  Sha256 hash;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  for (;;) {
    const ssize_t got = readAll(input.get(), block.get(), kBlockSize);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.update({block.get(), static_cast<std::size_t>(got)});
  }
  std::string digest = hash.finish();
  if (digest.empty()) return std::nullopt;
  return digest;
}

}  // namespace lumisafe
