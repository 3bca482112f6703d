#include "backup/content_hash.hpp"
#include "support/sandbox.hpp"
#include "support/upload_hub.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

TEST(ContentHashTest, HashesWholeFilesInBlocks) {
  Sandbox sandbox;
  std::string exact(kBlockSize, '\0');
  for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 31 % 251);
  const std::string cases[] = {"", "abc", exact, exact + "x", exact + exact + "tail"};
  for (const std::string& content : cases) {
    writeFile(sandbox / "file", content);
    EXPECT_EQ(contentHash(sandbox / "file"), sha256Hex(content)) << content.size();
  }
  EXPECT_EQ(contentHash(sandbox / "file").value_or("").size(), 64u);
  EXPECT_EQ(contentHash(sandbox / "missing"), std::nullopt);
}

TEST(ContentHashTest, EmptyInputHasTheWellKnownDigest) {
  Sha256 hash;
  EXPECT_EQ(hash.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace lumisafe::testing
