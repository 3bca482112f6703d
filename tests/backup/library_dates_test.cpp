#include "library_fixture.hpp"

#include "backup/asset_key.hpp"
#include "common/files.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

constexpr std::int64_t kModified = 1'700'000'000;   // 2023-11-14, the file's own time
constexpr std::int64_t kTaken = 1'593'594'000'000;  // 2020-07-01 12:00:00 +03:00, in milliseconds

// A library whose one new photo cannot be read for its date at the first scan and can be later, while its
// size and modification time stay as they were: a copy that reserved its length first and fills it in, or a
// file the user could not read until its permissions were fixed.
class LibraryDatesTest : public LibraryFixture {
 protected:
  LibraryDatesTest() {
    writeJpeg(sandbox / "whole.jpg", {64, 48, "2020:07:01 12:00:00", "+03:00"});
    whole = readFileBytes(sandbox / "whole.jpg").value();
  }

  std::int64_t takenOf(FolderLibrary& library) {
    for (const Asset& asset : library.fetchAssets())
      if (asset.resources.at(0).originalFilename == "late.jpg") {
        id = asset.localIdentifier;
        EXPECT_EQ(millisecondsSince1970(asset.modificationDate), kModified * 1000);
        const std::int64_t taken = millisecondsSince1970(asset.creationDate);
        // The zone comes with the file's own date, from the file or the index alike.
        EXPECT_EQ(asset.creationOffset, taken == kTaken ? std::optional(180) : std::nullopt);
        return taken;
      }
    ADD_FAILURE() << "late.jpg is not listed";
    return 0;
  }

  void settle(const std::filesystem::path& file) {
    writeFile(file, whole);
    setModified(file, kModified);
  }

  std::string whole;
  std::string id;
  const std::filesystem::path late = pictures / "late.jpg";
};

TEST_F(LibraryDatesTest, ADateThatCouldNotBeReadIsReadAtALaterScan) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> unreadable;
    std::function<void(const std::filesystem::path&)> readable;
  };
  std::vector<Case> cases = {
      {"still being written",
       [this](const std::filesystem::path& file) {
         writeFile(file, std::string(whole.size(), '\0'));
         setModified(file, kModified);
       },
       [this](const std::filesystem::path& file) { settle(file); }},
  };
  // The owner of a file can always read it when that is root.
  if (geteuid() != 0)
    cases.push_back({"not readable",
                     [this](const std::filesystem::path& file) {
                       settle(file);
                       std::filesystem::permissions(file, std::filesystem::perms::none);
                     },
                     [](const std::filesystem::path& file) {
                       std::filesystem::permissions(
                           file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                     }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox / "support");
    c.unreadable(late);
    auto library = open();
    // Until it is read, the file's own time stands in.
    EXPECT_EQ(takenOf(*library), kModified * 1000);
    const std::string first = id;
    // Until the file changes, trying again would find the same: a rescan reads nothing, nor does a restart,
    // which remembers that the date was not read.
    EXPECT_EQ(takenOf(*library), kModified * 1000);
    EXPECT_EQ(library->lastScan().parsed, 0u);
    library = open();
    EXPECT_EQ(takenOf(*library), kModified * 1000);
    EXPECT_EQ(library->lastScan().parsed, 0u);

    c.readable(late);
    EXPECT_EQ(takenOf(*library), kTaken);
    EXPECT_EQ(library->lastScan().parsed, 1u);
    EXPECT_EQ(id, first);
    // What the backup sends as the date taken, and the key it is kept under (the same asset, unchanged).
    const std::optional<Asset> asset = library->asset(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(millisecondsSince1970(asset->creationDate), kTaken);
    EXPECT_EQ(assetKey(asset->localIdentifier, asset->modificationDate),
              first + "|" + std::to_string(kModified));

    // Once read, it is settled: neither a rescan nor a restart reads it again.
    EXPECT_EQ(takenOf(*library), kTaken);
    EXPECT_EQ(library->lastScan().parsed, 0u);
    library = open();
    EXPECT_EQ(takenOf(*library), kTaken);
    EXPECT_EQ(library->lastScan().parsed, 0u);
  }
}

// A file without a date of its own is read once, like any other. A file that cannot be read is tried again
// each time it changes, and stays unread while it is still unreadable.
TEST_F(LibraryDatesTest, OnlyAnUnreadableFileThatChangedIsReadAgain) {
  writeFile(late, std::string(whole.size(), '\0'));
  setModified(late, kModified);
  auto library = open();
  EXPECT_EQ(takenOf(*library), kModified * 1000);
  EXPECT_EQ(takenOf(*library), kModified * 1000);
  EXPECT_EQ(library->lastScan().parsed, 0u);

  // Written to again but still not whole, with the same size and time: read, and still unread.
  writeFile(late, std::string(whole.size(), '\0'));
  setModified(late, kModified);
  EXPECT_EQ(takenOf(*library), kModified * 1000);
  EXPECT_EQ(library->lastScan().parsed, 1u);
  EXPECT_EQ(takenOf(*library), kModified * 1000);
  EXPECT_EQ(library->lastScan().parsed, 0u);

  settle(late);
  EXPECT_EQ(takenOf(*library), kTaken);
  EXPECT_EQ(library->lastScan().parsed, 1u);
}

// An index written before unread dates were told apart kept them as no date at all, and one written before
// zones and the other date fields were read may have missed a date: each of those is read once more, so a
// photo shown under its file's month until now gets its own, with its zone.
TEST_F(LibraryDatesTest, AnOlderIndexReadsItsMissingDatesOnce) {
  settle(late);
  const char* olderIndexes[] = {
      "ALTER TABLE asset DROP COLUMN unread;",
      "ALTER TABLE asset DROP COLUMN created_offset;",
      "ALTER TABLE asset DROP COLUMN unread; ALTER TABLE asset DROP COLUMN created_offset;",
  };
  for (const char* older : olderIndexes) {
    {
      auto library = open();
      ASSERT_EQ(takenOf(*library), kTaken);
    }
    sqlite3* opened = nullptr;
    ASSERT_EQ(sqlite3_open((sandbox / "support/library.sqlite").c_str(), &opened), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(opened, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db.get(),
                           (std::string(older) +
                            "UPDATE asset SET created = NULL WHERE CAST(path AS TEXT) = 'late.jpg'")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    db.reset();

    auto library = open();
    EXPECT_EQ(takenOf(*library), kTaken) << older;
    // late.jpg, and the two files that have no date of their own, once.
    EXPECT_EQ(library->lastScan().parsed, 3u) << older;
    library->fetchAssets();
    EXPECT_EQ(library->lastScan().parsed, 0u) << older;
  }
}

}  // namespace
}  // namespace lumisafe::testing
