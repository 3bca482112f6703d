#include "common/files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumisafe {
namespace {

using testing::Sandbox;

TEST(Files, ReadsOnlyRegularFiles) {
  Sandbox box;
  testing::writeFile(box / "a.bin", std::string("x\0y", 3));
  EXPECT_EQ(readFileBytes(box / "a.bin"), std::string("x\0y", 3));
  testing::writeFile(box / "empty", "");
  EXPECT_EQ(readFileBytes(box / "empty"), "");
  EXPECT_FALSE(readFileBytes(box / "missing"));
  EXPECT_FALSE(readFileBytes(box.path()));
}

TEST(Files, LinksAreFollowedOnlyWhenAllowed) {
  Sandbox box;
  testing::writeFile(box / "target", "secret");
  std::filesystem::create_symlink(box / "target", box / "link");
  std::filesystem::create_symlink(box / "missing", box / "dangling");
  ASSERT_EQ(mkfifo((box / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    Links links;
    std::optional<std::string> bytes;
  } cases[] = {
      {"target", Links::refuse, "secret"}, {"link", Links::follow, "secret"},
      {"link", Links::refuse, std::nullopt}, {"dangling", Links::refuse, std::nullopt},
      // A pipe with no writer would block the reader for good.
      {"pipe", Links::follow, std::nullopt}, {"pipe", Links::refuse, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readFileBytes(box / c.name, c.links), c.bytes) << c.name;
}

TEST(Files, AtomicReplaceLeavesOneWholeFileAndNoTemporary) {
  Sandbox box;
  const auto target = box / "store.json";
  ASSERT_TRUE(replaceFileAtomically(target, "old"));
  ASSERT_TRUE(replaceFileAtomically(target, std::string(100000, 'n')));
  EXPECT_EQ(readFileBytes(target), std::string(100000, 'n'));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(box.path())) ++entries;
  EXPECT_EQ(entries, 1);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_FALSE(replaceFileAtomically(box / "no-such-folder" / "x", "data"));
  // A folder in the way: the rename fails and the temporary file is cleaned up.
  std::filesystem::create_directory(box / "dir");
  testing::writeFile(box / "dir" / "inside", "keep");
  EXPECT_FALSE(replaceFileAtomically(box / "dir", "data"));
  EXPECT_EQ(readFileBytes(box / "dir" / "inside"), "keep");

  // A link in the way is replaced, not written through.
  testing::writeFile(box / "elsewhere", "untouched");
  std::filesystem::create_symlink(box / "elsewhere", box / "linked");
  ASSERT_TRUE(replaceFileAtomically(box / "linked", "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(box / "linked"));
  EXPECT_EQ(readFileBytes(box / "linked", Links::refuse), "new");
  EXPECT_EQ(readFileBytes(box / "elsewhere"), "untouched");
}

// Pieces reach the file only at the commit, all of them and in order; a replacement dropped or failed on the
// way leaves the old file as it was and no temporary file beside it.
TEST(Files, AReplacementInPiecesTakesThePlaceOnlyWhenCommitted) {
  Sandbox box;
  const auto target = box / "store.json";
  ASSERT_TRUE(replaceFileAtomically(target, "old"));
  const auto entries = [&box] { return std::distance(std::filesystem::directory_iterator(box.path()), {}); };
  {
    FileReplacement dropped(target);
    ASSERT_TRUE(dropped.write("never"));
    EXPECT_EQ(entries(), 2) << "the temporary file";
  }
  EXPECT_EQ(readFileBytes(target), "old");
  EXPECT_EQ(entries(), 1);

  {
    FileReplacement file(target, 0640);
    const std::string large(200000, 'n');
    ASSERT_TRUE(file.write("a"));
    ASSERT_TRUE(file.write(""));
    ASSERT_TRUE(file.write(large));
    ASSERT_TRUE(file.write("z"));
    EXPECT_EQ(readFileBytes(target), "old") << "nothing shows before the commit";
    const std::uint64_t before = replaceFlushCount();
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(replaceFlushCount() - before, 2u) << "the file and its folder";
    EXPECT_FALSE(file.commit()) << "a second commit has nothing to put in place";
    EXPECT_EQ(readFileBytes(target), "a" + large + "z");
  }
  EXPECT_EQ(entries(), 1);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  {
    FileReplacement nowhere(box / "no-such-folder" / "x");
    EXPECT_FALSE(nowhere.write("data"));
    EXPECT_FALSE(nowhere.commit());
  }
  {
    // A folder in the way: the rename fails and the temporary file goes.
    std::filesystem::create_directory(box / "dir");
    FileReplacement blocked(box / "dir");
    ASSERT_TRUE(blocked.write("data"));
    EXPECT_FALSE(blocked.commit(Durability::atomicOnly));
  }
  EXPECT_TRUE(std::filesystem::is_directory(box / "dir"));
  EXPECT_EQ(entries(), 2);
  EXPECT_EQ(readFileBytes(target), "a" + std::string(200000, 'n') + "z");
}

// A record is flushed with its folder; a cache file is replaced as atomically but never waits for the disk.
TEST(Files, OnlyDurableReplacesFlush) {
  Sandbox box;
  struct Case {
    Durability durability;
    std::uint64_t flushes;
  } cases[] = {{Durability::flushed, 2}, {Durability::atomicOnly, 0}};
  for (const auto& c : cases) {
    const std::uint64_t before = replaceFlushCount();
    ASSERT_TRUE(replaceFileAtomically(box / "file", "old", 0644, c.durability));
    ASSERT_TRUE(replaceFileAtomically(box / "file", "new", 0644, c.durability));
    EXPECT_EQ(replaceFlushCount() - before, 2 * c.flushes);
    EXPECT_EQ(readFileBytes(box / "file"), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path()), {}), 1) << "no temporary left";
  }
}

}  // namespace
}  // namespace lumisafe
