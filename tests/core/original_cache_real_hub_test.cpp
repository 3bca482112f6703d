#include "common/content_hash.hpp"
#include "common/files.hpp"
#include "original_cache.hpp"
#include "server/running_hub.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <random>

namespace lumisafe::testing {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, size - at));
  }
  return bytes;
}

// What the descriptor reads, from its start, read in blocks as a copy would.
std::string readAllOf(int fd) {
  std::string out;
  std::string block(1u << 20, '\0');
  for (;;) {
    const ssize_t got = readAllAt(fd, block.data(), block.size(), out.size());
    if (got <= 0) break;
    out.append(block.data(), static_cast<std::size_t>(got));
  }
  return out;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OriginalCacheRealHubTest : public ::testing::Test {
 protected:
  std::string upload(const HubClient& client, const std::string& bytes) {
    EXPECT_EQ(uploadWhole(client, bytes), 201);
    return sha256Hex(bytes);
  }

  RunningHub hub;
  Sandbox box;
  OriginalCache cache{box / "originals"};
};

// Larger than any single hub answer may be, a whole number of pieces (so the end is a 416), and a size that
// ends in a short piece: each comes back byte for byte.
TEST_F(OriginalCacheRealHubTest, OriginalsOfAnySizeArriveWhole) {
  const auto client = hub.client(hub.signUp("анна"));
  struct Case {
    std::size_t size;
    std::size_t piece;
  } cases[] = {{80u << 20, 4u << 20}, {(1u << 20) + 17, 256u << 10}, {1, 4u << 20}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::string bytes = randomBytes(c.size, seed++);
    const std::string sha = upload(*client, bytes);
    cache.setPiece(c.piece);
    auto file = cache.open(*client, "anna@x", sha);
    ASSERT_TRUE(file) << c.size;
    EXPECT_TRUE(readAllOf(file->get()) == bytes) << c.size;
    EXPECT_EQ(fs::file_size(cache.folderOf("anna@x") / sha), c.size);
  }
  EXPECT_EQ(namesIn(cache.folderOf("anna@x")).size(), 3u) << "no partial file is left";
}

// The hub's stored bytes are damaged: what comes is never named as the original, nor kept.
TEST_F(OriginalCacheRealHubTest, BytesThatAreNotTheOriginalNeverTakeItsName) {
  const auto client = hub.client(hub.signUp("анна"));
  const std::string bytes = randomBytes(300'000, 7);
  const std::string sha = upload(*client, bytes);
  int damaged = 0;
  for (const std::string& name : hub.filesUnder("")) {
    const fs::path path = hub.folder() / name;
    if (fs::file_size(path) == bytes.size() && readFileBytes(path) == bytes) {
      writeFile(path, randomBytes(bytes.size(), 8));
      ++damaged;
    }
  }
  ASSERT_EQ(damaged, 1);
  cache.setPiece(64u << 10);
  EXPECT_FALSE(cache.open(*client, "anna@x", sha));
  EXPECT_EQ(namesIn(cache.folderOf("anna@x")), std::vector<std::string>{});
  EXPECT_FALSE(cache.open(*client, "anna@x", std::string(64, 'e'))) << "not on the hub";
}

TEST_F(OriginalCacheRealHubTest, TheLeastRecentlyUsedGoFirstAndTheBoundHolds) {
  const auto client = hub.client(hub.signUp("анна"));
  constexpr std::size_t kSize = 100'000;
  std::vector<std::string> shas;
  for (unsigned i = 0; i < 4; ++i) shas.push_back(upload(*client, randomBytes(kSize, 20 + i)));
  cache.setBound(3 * kSize);
  const fs::path folder = cache.folderOf("anna@x");
  auto total = [&] {
    std::uint64_t sum = 0;
    for (const auto& name : namesIn(folder)) sum += fs::file_size(folder / name);
    return sum;
  };
  // a, b, c fill the bound; a is used again, so b is the least recently used when d comes.
  for (int i : {0, 1, 2, 0, 3}) {
    ASSERT_TRUE(cache.open(*client, "anna@x", shas[i])) << i;
    EXPECT_LE(total(), 3 * kSize);
  }
  std::vector<std::string> kept{shas[0], shas[2], shas[3]};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(namesIn(folder), kept);

  // An original larger than the bound is still served, and pushes out all the others.
  const std::string big = upload(*client, randomBytes(4 * kSize, 30));
  auto file = cache.open(*client, "anna@x", big);
  ASSERT_TRUE(file);
  EXPECT_EQ(readAllOf(file->get()).size(), 4 * kSize);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{big});

  cache.setBound(std::nullopt);
  EXPECT_GT(cache.bound(), 0u);
  EXPECT_LE(cache.bound(), std::uint64_t{2} << 30);
}

// Another account never gets a file cached for the first, even for content both hold.
TEST_F(OriginalCacheRealHubTest, AnotherAccountNeverGetsTheFirstAccountsFiles) {
  const auto anna = hub.client(hub.signUp("анна"));
  const auto boris = hub.client(hub.signUp("борис"));
  const std::string onlyAnnas = upload(*anna, randomBytes(50'000, 40));
  ASSERT_TRUE(cache.open(*anna, "anna@x", onlyAnnas));
  ASSERT_TRUE(fs::exists(cache.folderOf("anna@x") / onlyAnnas));

  EXPECT_FALSE(cache.open(*boris, "boris@x", onlyAnnas)) << "the hub holds it for anna only";
  EXPECT_FALSE(fs::exists(cache.folderOf("anna@x"))) << "the previous account's files go";

  const std::string shared = randomBytes(50'000, 41);
  upload(*boris, shared);
  auto file = cache.open(*boris, "boris@x", sha256Hex(shared));
  ASSERT_TRUE(file);
  EXPECT_TRUE(readAllOf(file->get()) == shared);

  cache.clear();
  EXPECT_FALSE(fs::exists(box / "originals"));
  EXPECT_TRUE(cache.open(*boris, "boris@x", sha256Hex(shared))) << "a cleared cache fills again";
}

}  // namespace
}  // namespace lumisafe::testing
