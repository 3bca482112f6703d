#include "store_journal.hpp"

#include "backup/photo_sync.hpp"
#include "common/json.hpp"
#include "support/sandbox.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

const BackupOwner kAnna{"https://hub", "", "anna@x"};
const std::string kAnnaLine =
    R"({"owner":{"hub":"https://hub","pin":"","account":"anna@x"},"known":{"A|1":"a1"},"files":{"A|1":[5,10,11,7]}})";

// What the store file and its journal give together, line by line.
TEST(StoreJournalTest, AppliesWholeLinesOfTheStoresOwner) {
  struct Case {
    const char* name;
    std::string store;    // empty: none
    std::string journal;  // empty: none
    KnownAssets known;
    std::size_t stamps;
    std::optional<BackupOwner> owner;
  } cases[] = {
      {"no journal", R"({"known":{"Z|1":"z"},"last":1})", "", {{"Z|1", "z"}}, 0, std::nullopt},
      {"an older store without an owner takes the journal's",
       R"({"known":{"Z|1":"z"},"last":1})",
       kAnnaLine + "\n",
       {{"Z|1", "z"}, {"A|1", "a1"}},
       1,
       kAnna},
      {"no store: a first run killed before its first rewrite",
       "",
       kAnnaLine + "\n",
       {{"A|1", "a1"}},
       1,
       kAnna},
      {"a last line cut short is passed over",
       "",
       kAnnaLine + "\n" + R"({"owner":{"hub":"https://hub","pin":"","account":"anna@x"},"known":{"B|1":"b)",
       {{"A|1", "a1"}},
       1,
       kAnna},
      {"a damaged line in the middle is passed over, the rest applied",
       "",
       "{\"owner\":\n" + kAnnaLine + "\n\n",
       {{"A|1", "a1"}},
       1,
       kAnna},
      {"another account's lines are not this store's",
       R"({"known":{"Z|1":"z"},"last":1,"owner":{"hub":"https://hub","pin":"","account":"boris@x"}})",
       kAnnaLine + "\n",
       {{"Z|1", "z"}},
       0,
       BackupOwner{"https://hub", "", "boris@x"}},
      {"a later line wins, and a hash recorded without a stamp has none",
       "",
       kAnnaLine + "\n" +
           R"({"owner":{"hub":"https://hub","pin":"","account":"anna@x"},"known":{"A|1":"a2"}})" + "\n",
       {{"A|1", "a2"}},
       0,
       kAnna},
      {"a line without owner or records counts for nothing",
       "",
       R"({"known":{"A|1":"a1"}})"
       "\n"
       R"({"owner":{"hub":"https://hub","pin":"","account":"anna@x"}})"
       "\n[1]\n",
       {},
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (!c.store.empty()) writeFile(sandbox / "backup.json", c.store);
    if (!c.journal.empty()) writeFile(sandbox / "backup.json.journal", c.journal);
    StoreContents contents = loadStore(sandbox / "backup.json");
    EXPECT_EQ(applyJournal(journalOf(sandbox / "backup.json"), contents), c.journal.size());
    EXPECT_EQ(contents.known, c.known);
    EXPECT_EQ(contents.stamps.size(), c.stamps);
    EXPECT_EQ(contents.owner, c.owner);
  }
}

// Appended lines read back as they were written, stamps and awkward keys included; a line appended after one
// a crash cut short starts on a line of its own, and a key that cannot be written leaves the journal as it
// was.
TEST(StoreJournalTest, AppendedBatchesReadBack) {
  Sandbox sandbox;
  const auto journal = journalOf(sandbox / "backup.json");
  EXPECT_EQ(journal.filename(), "backup.json.journal");
  const FileStamp stamp{123, 1'700'000'000'123'456'789, 1'700'000'001'000'000'001,
                        18'446'744'073'709'551'000u};
  const auto first =
      appendJournal(journal, kAnna, {{"Ф/L0/001|5", "h1", stamp}, {"q\"uote|1", "h2", std::nullopt}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::filesystem::file_size(journal));
  {
    std::ofstream torn(journal, std::ios::app);
    torn << R"({"owner":{"hub":"https://hub","pin":"","account":"anna@x"},"known":{"C|1)";
  }
  ASSERT_TRUE(appendJournal(journal, kAnna, {{"D|1", "h4", std::nullopt}}));
  const auto size = std::filesystem::file_size(journal);
  EXPECT_FALSE(appendJournal(journal, kAnna, {{"bad\xFF", "x", std::nullopt}}));
  EXPECT_EQ(std::filesystem::file_size(journal), size);

  StoreContents contents;
  applyJournal(journal, contents);
  EXPECT_EQ(contents.known, (KnownAssets{{"Ф/L0/001|5", "h1"}, {"q\"uote|1", "h2"}, {"D|1", "h4"}}));
  EXPECT_EQ(contents.stamps, (KnownStamps{{"Ф/L0/001|5", stamp}}));
  EXPECT_EQ(contents.owner, kAnna);
}

// The stamps go into the store file beside "known", which older readers ignore, and come back; a stamp of an
// asset that is not known is not kept.
TEST(StoreJournalTest, StampsRideInTheStoreFile) {
  Sandbox sandbox;
  const FileStamp stamp{9, 8, 7, 6};
  ASSERT_TRUE(
      saveStore(sandbox / "backup.json", {{{"A|1", "h"}}, 3, kAnna, {{"A|1", stamp}, {"gone|1", stamp}}}));
  const Value written = parseJson(readFile(sandbox / "backup.json")).value();
  EXPECT_EQ(written["files"], (Value{{"A|1", {9, 8, 7, 6}}}));
  EXPECT_EQ(written["known"], (Value{{"A|1", "h"}}));
  EXPECT_EQ(loadStore(sandbox / "backup.json").stamps, (KnownStamps{{"A|1", stamp}}));
  writeFile(sandbox / "backup.json",
            R"({"known":{"A|1":"h","B|1":"i"},"last":1,"files":{"A|1":[1,2,3],"B|1":[1,2,3,"4"]}})");
  EXPECT_TRUE(loadStore(sandbox / "backup.json").stamps.empty());
}

class StoreJournalRunTest : public SyncFixture {};

// A journal that a killed run left is taken in when the engine starts, and the end of the next run folds it
// into the store file and removes it.
TEST_F(StoreJournalRunTest, AKilledRunsJournalIsAppliedAndFoldedIn) {
  const BackupOwner owner = HubAccess{client, account, ""}.owner();
  ASSERT_TRUE(saveStore(sandbox / "backup.json", {{{"OLD/L0/001|1", "o"}}, 5, owner}));
  ASSERT_TRUE(appendJournal(journalOf(sandbox / "backup.json"), owner, {{"J/L0/001|2", "j", std::nullopt}}));
  auto sync = make();
  EXPECT_EQ(sync->known(), (std::map<std::string, std::string>{{"OLD/L0/001|1", "o"}, {"J/L0/001|2", "j"}}));

  library->add(fakePhoto("NEW/L0/001", "new bytes", 3000));
  runBackup(*sync);
  EXPECT_FALSE(std::filesystem::exists(journalOf(sandbox / "backup.json")));
  const StoreContents stored = loadStore(sandbox / "backup.json");
  EXPECT_EQ(stored.known.size(), 3u);
  EXPECT_EQ(stored.known.at("J/L0/001|2"), "j");
  EXPECT_EQ(stored.lastRun, now.load());
}

}  // namespace
}  // namespace lumisafe::testing
