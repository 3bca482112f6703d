/*
 * Computes SHA-256 digests as hex text, from bytes in memory or from a file read block by block,
 * and checks the form of such text. Data goes in through add and the digest comes out of hex,
 * once. An OpenSSL failure drops the context, after which add does nothing and hex returns an
 * empty string.
 */
#include "server/content_hash.hpp"

#include "common/hex.hpp"
#include "server/file_handle.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lumisafe::server {

// Uppercase digits are refused, so a digest has one accepted spelling.
bool isContentHash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
}

void Sha256::add(std::string_view bytes) {
  if (context_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) context_.reset();
}

std::string Sha256::hex() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!context_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) return {};
  // A finalised context takes no more data; dropping it makes a second call return empty.
  context_.reset();
  return toHex(std::span(digest.data(), length));
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.hex();
}

std::optional<std::string> hashFile(const std::filesystem::path& file) {
  FileHandle handle = FileHandle::openForReading(file);
  if (!handle) return std::nullopt;
  Sha256 hash;
  std::vector<char> block(4u << 20);
  for (;;) {
    const auto got = handle.read(block.data(), block.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  std::string hex = hash.hex();
  // Even an empty file has a digest, so empty text means hashing failed.
  if (hex.empty()) return std::nullopt;
  return hex;
}

}  // namespace lumisafe::server
