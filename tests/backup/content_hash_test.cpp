/*
 * Checks that contentHash gives the SHA-256 of a whole file or no hash at all. Files with lengths
 * around the block size are compared with sha256Hex over the same bytes, then a read function
 * passed in by the test produces short, interrupted, failing and truncated reads.
 */
#include "backup/content_hash.hpp"
#include "support/sandbox.hpp"
#include "support/upload_hub.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace lumisafe::testing {
namespace {

TEST(ContentHashTest, HashesWholeFilesInBlocks) {
  Sandbox sandbox;
  std::string exact(kBlockSize, '\0');
  // The values repeat only every 251 bytes, so bytes taken from a slightly wrong offset change the
  // digest.
  for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 31 % 251);
  // Empty, less than a block, exactly one block, one byte over, and two blocks with a tail: the
  // lengths at which a block loop can stop too early or too late.
  const std::string cases[] = {"", "abc", exact, exact + "x", exact + exact + "tail"};
  for (const std::string& content : cases) {
    writeFile(sandbox / "file", content);
    EXPECT_EQ(contentHash(sandbox / "file"), sha256Hex(content)) << content.size();
  }
  EXPECT_EQ(contentHash(sandbox / "file").value_or("").size(), 64u);
  EXPECT_EQ(contentHash(sandbox / "missing"), std::nullopt);
}

// A read that fails or finds the file cut short part-way must give no hash at all: a hash of the part read
// would be recorded as that of the whole file.
TEST(ContentHashTest, NoHashWhenReadingFailsPartWay) {
  Sandbox sandbox;
  const std::string content = std::string(kBlockSize, 'a') + std::string(kBlockSize, 'b') + "end";
  const std::filesystem::path file = sandbox / "file";
  struct Case {
    const char* name;
    std::function<ssize_t(int, char*, std::size_t, int)> read;  // the last argument counts the calls
    bool hashed;
  };
  const auto plain = [](int fd, char* into, std::size_t size, int) { return ::read(fd, into, size); };
  const Case cases[] = {
      {"short reads",
       [](int fd, char* into, std::size_t size, int) {
         // At most 1000 bytes a call, so a read smaller than asked for must not be taken as the
         // end of the file.
         return ::read(fd, into, std::min<std::size_t>(size, 1000));
       },
       true},
      {"interrupted",
       [&](int fd, char* into, std::size_t size, int call) {
         // Call 1 is the second read. The interruption consumed no bytes, so simply reading again
         // continues at the right place.
         if (call == 1) {
           errno = EINTR;
           return ssize_t{-1};
         }
         return plain(fd, into, size, call);
       },
       true},
      {"EIO after a block",
       [&](int fd, char* into, std::size_t size, int call) {
         if (call == 0) return plain(fd, into, size, call);
         errno = EIO;
         return ssize_t{-1};
       },
       false},
      {"truncated while read",
       [&](int fd, char* into, std::size_t size, int call) {
         // The file ends early without any error from read, so only the number of bytes received
         // can tell that something is missing.
         if (call == 1) std::filesystem::resize_file(file, kBlockSize);
         return plain(fd, into, size, call);
       },
       false},
  };
  for (const Case& c : cases) {
    writeFile(file, content);
    int calls = 0;
    const auto hash = contentHash(
        file, [&](int fd, char* into, std::size_t size) { return c.read(fd, into, size, calls++); });
    if (c.hashed) {
      EXPECT_EQ(hash, sha256Hex(content)) << c.name;
    } else {
      EXPECT_EQ(hash, std::nullopt) << c.name;
    }
  }
  // A directory opens, but reading it fails.
  std::filesystem::create_directory(sandbox / "folder");
  EXPECT_EQ(contentHash(sandbox / "folder"), std::nullopt);
}

TEST(ContentHashTest, EmptyInputHasTheWellKnownDigest) {
  // Finishing without any data must still pad and process a block.
  Sha256 hash;
  EXPECT_EQ(hash.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace lumisafe::testing
