#include "backup/file_stamp.hpp"
#include "backup/folder_consent.hpp"
#include "backup/folder_library.hpp"
#include "sync_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

struct Times {
  timespec modified{};
};

Times timesOf(const std::filesystem::path& file) {
  struct stat attributes {};
  EXPECT_EQ(::stat(file.c_str(), &attributes), 0);
  return {attributes.st_mtim};
}

void setModified(const std::filesystem::path& file, timespec modified) {
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A photo changed after it was backed up, under the same asset key (its modification time, in whole seconds,
// is what it was): new bytes are sent, and a change that leaves the bytes alone costs a hash and no upload.
// Until a run has hashed it again, the photo does not count as copied.
TEST(EditedFileTest, AFileNotAsItWasHashedIsHashedAgain) {
  const std::string before = "\xFF\xD8\xFF\xE0 the photo as taken";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    std::optional<std::string> after;  // the bytes sent by the second run; none: nothing sent
  } cases[] = {
      {"the same size, other bytes, the date put back",
       [&](const std::filesystem::path& file) {
         const Times was = timesOf(file);
         writeFile(file, "\xFF\xD8\xFF\xE0 the photo as EDITED");
         setModified(file, was.modified);
       },
       std::string("\xFF\xD8\xFF\xE0 the photo as EDITED")},
      {"another size within the same second",
       [&](const std::filesystem::path& file) {
         timespec within = timesOf(file).modified;
         within.tv_nsec = 900'000'000;
         writeFile(file, "\xFF\xD8\xFF\xE0 cropped");
         setModified(file, within);
       },
       std::string("\xFF\xD8\xFF\xE0 cropped")},
      {"a permission change", [](const std::filesystem::path& file) { ::chmod(file.c_str(), 0640); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHarness engine;
    const std::filesystem::path pictures = engine.sandbox / "Pictures";
    const std::filesystem::path file = pictures / "photo.jpg";
    writeFile(file, before);
    setModified(file, {1'600'000'000, 100'000'000});
    auto consent = std::make_shared<FolderConsent>(engine.sandbox / "library.json",
                                                   std::vector<std::filesystem::path>{pictures});
    consent->record({true, {}});
    auto folders = std::make_shared<FolderLibrary>(FolderLibraryOptions{
        engine.sandbox / "library.sqlite", [consent] { return consent->readableRoots(); }, {}});
    auto sync = engine.make(folders);
    engine.runBackup(*sync);
    ASSERT_TRUE(engine.uploads.stored(sha256Hex(before)));
    const Asset asset = folders->fetchAssets().at(0);
    const std::string key = assetKey(asset.localIdentifier, asset.modificationDate);
    EXPECT_EQ(sync->knownHash(key, fileStamp(file)), sha256Hex(before));

    c.change(file);
    const Asset changed = folders->fetchAssets().at(0);
    ASSERT_EQ(assetKey(changed.localIdentifier, changed.modificationDate), key) << "the key stays";
    EXPECT_EQ(sync->knownHash(key, fileStamp(file)), std::nullopt) << "not copied until hashed again";
    EXPECT_EQ(sync->knownHash(key), sha256Hex(before)) << "the key alone still knows it";

    engine.hub.clearRequests();
    engine.runBackup(*sync);
    const std::string now = c.after.value_or(before);
    EXPECT_EQ(sync->knownHash(key, fileStamp(file)), sha256Hex(now));
    if (c.after) {
      const auto stored = engine.uploads.stored(sha256Hex(*c.after));
      ASSERT_TRUE(stored);
      EXPECT_TRUE(stored->complete);
      EXPECT_EQ(stored->bytes, *c.after);
      EXPECT_EQ(sync->state().uploaded, 1);
    } else {
      EXPECT_TRUE(engine.hub.requests().empty()) << engine.targets().front();
      EXPECT_EQ(sync->state().uploaded, 0);
    }
    // What was recorded is in the store: a new engine finds the file as it is now copied.
    auto again = engine.make(folders);
    EXPECT_EQ(again->knownHash(key, fileStamp(file)), sha256Hex(now));
    engine.hub.clearRequests();
    engine.runBackup(*again);
    EXPECT_TRUE(engine.hub.requests().empty());
  }
}

}  // namespace
}  // namespace lumisafe::testing
