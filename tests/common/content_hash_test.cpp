#include "common/content_hash.hpp"
#include "support/sandbox.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

// An independent reading of the digest, in one call, to hold the streaming helper against.
std::string oneShotDigest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 0x0F]};
  return hex;
}

TEST(ContentHashTest, HashesWholeFilesInBlocks) {
  Sandbox sandbox;
  std::string exact(kBlockSize, '\0');
  for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 31 % 251);
  const std::string cases[] = {"", "abc", exact, exact + "x", exact + exact + "tail"};
  for (const std::string& content : cases) {
    writeFile(sandbox / "file", content);
    EXPECT_EQ(contentHash(sandbox / "file"), oneShotDigest(content)) << content.size();
    EXPECT_EQ(sha256Hex(content), oneShotDigest(content)) << content.size();
  }
  EXPECT_EQ(contentHash(sandbox / "missing"), std::nullopt);
  EXPECT_EQ(contentHash(sandbox.path()), std::nullopt) << "a folder cannot be read to the end";
}

TEST(ContentHashTest, EmptyInputHasTheWellKnownDigest) {
  Sha256 hash;
  EXPECT_EQ(hash.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ContentHashTest, ContentHashIsSixtyFourLowerHexDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(isContentHash(good));
  EXPECT_TRUE(isContentHash("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(isContentHash(good.substr(1)));
  EXPECT_FALSE(isContentHash(good + "a"));
  EXPECT_FALSE(isContentHash("A" + good.substr(1)));
  EXPECT_FALSE(isContentHash("g" + good.substr(1)));
  EXPECT_FALSE(isContentHash("../" + good.substr(3)));
  EXPECT_FALSE(isContentHash(""));
}

}  // namespace
}  // namespace lumisafe::testing
