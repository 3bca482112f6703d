#include "store_file.hpp"
#include "common/json.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace lumisafe::testing {
namespace {

using Known = KnownAssets;

TEST(StoreFileTest, LoadsTolerantly) {
  struct Case {
    const char* name;
    const char* file;  // null: absent
    Known known;
    double last;
  } cases[] = {
      {"absent", nullptr, {}, 0},
      {"whole",
       R"({"known":{"A/L0/001|5":"aa","B/L0/001|-1":"bb"},"last":1700000000123.25})",
       {{"A/L0/001|5", "aa"}, {"B/L0/001|-1", "bb"}},
       1700000000123.25},
      {"integer last", R"({"known":{},"last":42})", {}, 42},
      {"not json", "{\"known\":", {}, 0},
      {"empty file", "", {}, 0},
      {"array", R"([{"known":{"k":"v"},"last":1}])", {}, 0},
      {"a number among known", R"({"known":{"a":"x","b":7},"last":5})", {}, 5},
      {"known not an object", R"({"known":["a"],"last":5})", {}, 5},
      {"last as a string", R"({"known":{"a":"x"},"last":"5"})", {{"a", "x"}}, 0},
      {"other members ignored", R"({"known":{"a":"x"},"last":1,"extra":true})", {{"a", "x"}}, 1},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    if (c.file) writeFile(sandbox / "backup.json", c.file);
    const StoreContents loaded = loadStore(sandbox / "backup.json");
    EXPECT_EQ(loaded.known, c.known) << c.name;
    EXPECT_EQ(loaded.lastRun, c.last) << c.name;
  }
}

TEST(StoreFileTest, SavesCompactJsonWithBothMembers) {
  Sandbox sandbox;
  ASSERT_TRUE(saveStore(sandbox / "backup.json", {}));
  const std::string empty = readFile(sandbox / "backup.json");
  EXPECT_EQ(parseJson(empty), (Value{{"known", Value::object()}, {"last", 0}}));
  EXPECT_EQ(empty.find_first_of(" \n"), std::string::npos);

  ASSERT_TRUE(saveStore(sandbox / "backup.json", {{{"Ф/L0/001|1", "ab"}}, 1.5}));
  EXPECT_EQ(readFile(sandbox / "backup.json"), R"({"known":{"Ф/L0/001|1":"ab"},"last":1.5})");
  EXPECT_EQ(loadStore(sandbox / "backup.json").known, (Known{{"Ф/L0/001|1", "ab"}}));

  // Strings that need escaping come back as they were; one that is not UTF-8 cannot be saved.
  const Known awkward = {{"a\"b\\c\nd", "e\tf"}, {"plain", "x"}};
  ASSERT_TRUE(saveStore(sandbox / "backup.json", {awkward, 2}));
  const std::string awkwardText = readFile(sandbox / "backup.json");
  EXPECT_TRUE(awkwardText == R"({"known":{"a\"b\\c\nd":"e\tf","plain":"x"},"last":2.0})" ||
              awkwardText == R"({"known":{"plain":"x","a\"b\\c\nd":"e\tf"},"last":2.0})")
      << awkwardText;
  EXPECT_EQ(loadStore(sandbox / "backup.json").known, awkward);
  EXPECT_FALSE(saveStore(sandbox / "backup.json", {{{"bad\xFF", "x"}}, 3}));
  EXPECT_EQ(loadStore(sandbox / "backup.json").lastRun, 2);
  // Nothing but the store is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.path()), {}), 1);
}

// A large store goes out in pieces of about kStorePiece bytes that together are its whole text, and comes
// back from the file as it was.
TEST(StoreFileTest, ALargeStoreIsWrittenInPiecesThatMakeItsText) {
  Known known;
  for (int i = 0; i < 5000; ++i)
    known.emplace("ID" + std::to_string(i) + "/L0/001|" + std::to_string(i), std::string(64, 'a'));
  const BackupOwner owner{"https://hub.example", "ab", "Аня"};
  std::vector<std::string> pieces;
  ASSERT_TRUE(writeStore(known, 7, owner, [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  }));
  ASSERT_GE(pieces.size(), 5u);
  for (std::size_t n = 0; n + 1 < pieces.size(); ++n) {
    EXPECT_GE(pieces[n].size(), kStorePiece) << n;
    EXPECT_LT(pieces[n].size(), kStorePiece + 256) << n;
  }
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  EXPECT_EQ(whole, storeText(known, 7, owner));

  Sandbox sandbox;
  ASSERT_TRUE(saveStore(sandbox / "backup.json", {known, 7, owner}));
  EXPECT_EQ(readFile(sandbox / "backup.json"), whole);
  const StoreContents loaded = loadStore(sandbox / "backup.json");
  EXPECT_EQ(loaded.known, known);
  EXPECT_EQ(loaded.owner, owner);
}

// Once a piece cannot be put, or a string cannot be written, nothing more is put.
TEST(StoreFileTest, WritingStopsAtTheFirstFailure) {
  Known known;
  for (int i = 0; i < 2000; ++i) known.emplace("K" + std::to_string(i), std::string(64, 'b'));
  int puts = 0;
  EXPECT_FALSE(writeStore(known, 1, std::nullopt, [&puts](std::string_view) { return ++puts < 2; }));
  EXPECT_EQ(puts, 2);

  known.emplace("bad\xFF", "x");
  puts = 0;
  EXPECT_FALSE(writeStore(known, 1, std::nullopt, [&puts](std::string_view) { return ++puts > 0; }));
  EXPECT_FALSE(storeText(known, 1));
  Sandbox sandbox;
  ASSERT_TRUE(saveStore(sandbox / "backup.json", {{{"a", "b"}}, 1}));
  EXPECT_FALSE(saveStore(sandbox / "backup.json", {known, 2}));
  EXPECT_EQ(loadStore(sandbox / "backup.json").known, (Known{{"a", "b"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.path()), {}), 1);
}

TEST(StoreFileTest, AFailedSaveLeavesNothingBehind) {
  Sandbox sandbox;
  EXPECT_FALSE(saveStore(sandbox / "absent folder/backup.json", {}));
  // A folder in the store's place makes the rename fail after the temporary file was written.
  writeFile(sandbox / "backup.json/occupied", "x");
  EXPECT_FALSE(saveStore(sandbox / "backup.json", {{{"a", "b"}}, 1}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.path()), {}), 1);
  EXPECT_EQ(loadStore(sandbox / "backup.json").known, Known{});
}

// A process killed at any moment of a save leaves the store whole: the old document or the new one.
TEST(StoreFileTest, AKillDuringSavesLeavesALoadableFile) {
  Sandbox sandbox;
  const auto store = sandbox / "backup.json";
  for (int round = 0; round < 8; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Large documents make the window between the temporary write and the rename wide.
      for (int generation = 0; generation < 100000; ++generation) {
        StoreContents contents;
        for (int i = 0; i < 20000; ++i)
          contents.known.emplace("K" + std::to_string(i), std::to_string(generation));
        contents.lastRun = generation;
        saveStore(store, contents);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!std::filesystem::exists(store)) continue;  // killed before the first rename
    const std::optional<Value> document = parseJson(readFile(store));
    ASSERT_TRUE(document && document->is_object()) << "round " << round;
    const StoreContents loaded = loadStore(store);
    ASSERT_EQ(loaded.known.size(), 20000u) << "round " << round;
    EXPECT_EQ(loaded.known.at("K0"), std::to_string(static_cast<long>(loaded.lastRun)));
  }
}

}  // namespace
}  // namespace lumisafe::testing
