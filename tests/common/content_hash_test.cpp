/*
 * Checks file and string hashing against a digest OpenSSL computes in one call, then the check on
 * a hash's written form. The last test passes contentHash a read function of its own, so that
 * short, interrupted, failing and truncated reads happen at a chosen call on a real file.
 */
#include "common/content_hash.hpp"
#include "support/sandbox.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace lumisafe::testing {
namespace {

// An independent reading of the digest, in one call, to hold the streaming helper against.
std::string oneShotDigest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // High half first, so the byte 0x0A becomes "0a" and keeps its leading zero.
  for (unsigned i = 0; i < length; ++i) hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 0x0F]};
  return hex;
}

TEST(ContentHashTest, HashesWholeFilesInBlocks) {
  Sandbox sandbox;
  std::string exact(kBlockSize, '\0');
  // Runs through 251 different values before repeating (0, 31, ... 248, 28, ...), so bytes swapped
  // or shifted inside a block show up in the digest, as they would not in a block of equal bytes.
  for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 31 % 251);
  // The sizes sit around the block edge: nothing, part of a block, exactly one, one byte over, and
  // two with a tail.
  const std::string cases[] = {"", "abc", exact, exact + "x", exact + exact + "tail"};
  for (const std::string& content : cases) {
    writeFile(sandbox / "file", content);
    EXPECT_EQ(contentHash(sandbox / "file"), oneShotDigest(content)) << content.size();
    EXPECT_EQ(sha256Hex(content), oneShotDigest(content)) << content.size();
  }
  EXPECT_EQ(contentHash(sandbox / "missing"), std::nullopt);
  EXPECT_EQ(contentHash(sandbox.path()), std::nullopt) << "a folder cannot be read to the end";
}

// finish with no data fed before it must still give a valid digest.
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
  // Three characters replace three, so the length stays 64 and only the character check can refuse
  // this path-like text.
  EXPECT_FALSE(isContentHash("../" + good.substr(3)));
  EXPECT_FALSE(isContentHash(""));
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
         // A read shorter than asked for is not the end of the file; the hash must go on through
         // all the pieces.
         return ::read(fd, into, std::min<std::size_t>(size, 1000));
       },
       true},
      {"interrupted",
       [&](int fd, char* into, std::size_t size, int call) {
         // Calls count from 0, so this interrupts the second one. The retry arrives as call 2 and
         // reads on from the same offset, so no bytes are lost.
         if (call == 1) {
           errno = EINTR;
           return ssize_t{-1};
         }
         return plain(fd, into, size, call);
       },
       true},
      {"EIO after a block",
       [&](int fd, char* into, std::size_t size, int call) {
         // The first read succeeds, so there is already a partial digest that must not be
         // returned.
         if (call == 0) return plain(fd, into, size, call);
         errno = EIO;
         return ssize_t{-1};
       },
       false},
      {"truncated while read",
       [&](int fd, char* into, std::size_t size, int call) {
         // Once the first block has been read, the next read returns 0 without an error, just like
         // a normal end. Only knowing how much the file should have held reveals the cut.
         if (call == 1) std::filesystem::resize_file(file, kBlockSize);
         return plain(fd, into, size, call);
       },
       false},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, because the truncating one shortens the file on disk.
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

}  // namespace
}  // namespace lumisafe::testing
