/*
 * Checks FolderLibrary against real files: what it lists, how it tells files apart, and what its
 * SQLite index remembers. A scan walks the roots, matches files with the index and parses just
 * those it does not know, so lastScan().parsed is the measure many tests use for work saved.
 * Opening a second library over the same index plays a restarted process. The first group of tests
 * uses a few real pictures and videos, the second a thousand small files in forty folders, where
 * order, moves and inodes matter.
 */
#include "common/files.hpp"
#include "library_fixture.hpp"
#include "source_file.hpp"
#include "support/upload_hub.hpp"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::int64_t ms(const std::optional<Date>& date) {
  return millisecondsSince1970(date);
}

// The file clock has its own epoch, so the time is converted to the system clock before the
// milliseconds are counted; fractions of a millisecond are cut off.
std::int64_t modifiedMs(const std::filesystem::path& file) {
  const auto time = std::filesystem::last_write_time(file);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::file_clock::to_sys(time).time_since_epoch())
      .count();
}

class FolderLibraryTest : public LibraryFixture {};

TEST_F(FolderLibraryTest, ListsMediaFilesNewestFirstWithTheirDates) {
  ASSERT_TRUE(mp4) << "ffmpeg could not make the fixture video";
  auto library = open();
  const std::vector<Asset> assets = library->fetchAssets();
  std::vector<std::string> expected = {"clip.mp4", "rotated.jpg", "Море 1.jpg", "без даты.jpg",
                                       "diagram.png"};
  // The optional picture's date, 1651737600000, lies between those of clip.mp4 (1677812583000) and
  // rotated.jpg (1609459200000), so it belongs in second place.
  if (heic) expected.insert(expected.begin() + 1, "phone.heic");
  EXPECT_THAT(names(assets), ElementsAreArray(expected));

  struct Case {
    const char* name;
    MediaType mediaType;
    ResourceType resource;
    const char* mime;
    std::int64_t created;  // milliseconds
  } cases[] = {
      {"clip.mp4", MediaType::video, ResourceType::video, "video/mp4", 1677812583000},
      {"rotated.jpg", MediaType::image, ResourceType::photo, "image/jpeg", 1609459200000},
      {"Море 1.jpg", MediaType::image, ResourceType::photo, "image/jpeg", 1593594000000},
      {"без даты.jpg", MediaType::image, ResourceType::photo, "image/jpeg", 1546300800000},
      {"diagram.png", MediaType::image, ResourceType::photo, "image/png", 1514764800000},
      {"phone.heic", MediaType::image, ResourceType::photo, "image/heif", 1651737600000},
  };
  const auto named = byName(assets);
  // Identifiers have the form of an uppercase UUID followed by a fixed ending.
  const std::regex identifier("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/L0/001");
  for (const auto& c : cases) {
    // phone.heic has a row here but is listed only if the fixture could make it.
    if (!named.contains(c.name)) continue;
    const Asset& asset = named.at(c.name);
    EXPECT_TRUE(std::regex_match(asset.localIdentifier, identifier)) << asset.localIdentifier;
    EXPECT_EQ(asset.mediaType, c.mediaType) << c.name;
    ASSERT_EQ(asset.resources.size(), 1u);
    EXPECT_EQ(asset.resources[0].type, c.resource) << c.name;
    EXPECT_EQ(asset.resources[0].typeIdentifier, c.mime) << c.name;
    EXPECT_EQ(ms(asset.creationDate), c.created) << c.name;
  }
  // The modification date comes from the file system, while the creation dates in the table are
  // fixed values that differ from it.
  EXPECT_EQ(ms(named.at("Море 1.jpg").modificationDate), modifiedMs(pictures / "2020/Море 1.jpg"));
  EXPECT_EQ(library->lastScan().files, expected.size());
  // With an empty index nothing is known yet, so the first scan has to parse each file it lists.
  EXPECT_EQ(library->lastScan().parsed, expected.size());
}

TEST_F(FolderLibraryTest, IdentifiersSurviveRescansRestartsAndMoves) {
  auto library = open();
  const auto first = byName(library->fetchAssets());
  const auto again = byName(library->fetchAssets());
  // Nothing changed between the two fetches, so the second must take all it needs from the index.
  EXPECT_EQ(library->lastScan().parsed, 0u);
  for (const auto& [name, asset] : first)
    EXPECT_EQ(again.at(name).localIdentifier, asset.localIdentifier) << name;

  // Closed before the files move, so the next library has only the stored index to recognise them
  // by.
  library.reset();
  // Renamed in place, and moved into the other root.
  std::filesystem::rename(pictures / "2020/Море 1.jpg", pictures / "2020/Море 2.jpg");
  std::filesystem::create_directories(videos / "from pictures");
  std::filesystem::rename(pictures / "diagram.png", videos / "from pictures/diagram.png");
  library = open();
  const auto moved = byName(library->fetchAssets());
  // Neither a new name nor another root makes a file new: both are matched with their old entries
  // without being parsed again.
  EXPECT_EQ(library->lastScan().parsed, 0u);
  EXPECT_FALSE(moved.contains("Море 1.jpg"));
  EXPECT_EQ(moved.at("Море 2.jpg").localIdentifier, first.at("Море 1.jpg").localIdentifier);
  EXPECT_EQ(moved.at("diagram.png").localIdentifier, first.at("diagram.png").localIdentifier);
  EXPECT_EQ(moved.at("Море 2.jpg").creationDate, first.at("Море 1.jpg").creationDate);
  EXPECT_EQ(moved.size(), first.size());
}

TEST_F(FolderLibraryTest, AnEditedFileKeepsItsIdentifierAndGetsANewKey) {
  auto library = open();
  const Asset before = byName(library->fetchAssets()).at("Море 1.jpg");
  // Other contents under the same path, and a modification time set by hand so that the key can be
  // written out below.
  writeJpeg(pictures / "2020/Море 1.jpg", {80, 60, "2020:07:01 12:00:00", "+03:00"});
  setModified(pictures / "2020/Море 1.jpg", 1700000000);
  const Asset after = byName(library->fetchAssets()).at("Море 1.jpg");
  EXPECT_EQ(library->lastScan().parsed, 1u);
  EXPECT_EQ(after.localIdentifier, before.localIdentifier);
  // The key is the identifier and the modification time in whole seconds. The first half stays and
  // the second changes, which is what makes an edited file count as a new version.
  EXPECT_EQ(assetKey(after.localIdentifier, after.modificationDate), after.localIdentifier + "|1700000000");
  EXPECT_NE(assetKey(after.localIdentifier, after.modificationDate),
            assetKey(before.localIdentifier, before.modificationDate));
}

TEST_F(FolderLibraryTest, ADeletedFileIsForgottenAndANewOneGetsANewIdentifier) {
  auto library = open();
  const auto first = byName(library->fetchAssets());
  std::filesystem::remove(pictures / "2020/trip/без даты.jpg");
  // A file system may give the freed inode number to the next file made, so the new picture must
  // not inherit the deleted one's identifier on that ground. The loop below therefore compares it
  // with the old identifiers including the deleted one.
  writeJpeg(pictures / "new one.jpg");
  const auto second = byName(library->fetchAssets());
  EXPECT_FALSE(second.contains("без даты.jpg"));
  ASSERT_TRUE(second.contains("new one.jpg"));
  for (const auto& [name, asset] : first)
    EXPECT_NE(second.at("new one.jpg").localIdentifier, asset.localIdentifier);
  EXPECT_EQ(library->lastScan().parsed, 1u);
  // The identifier itself must stop resolving, not merely be absent from the list.
  EXPECT_FALSE(library->asset(first.at("без даты.jpg").localIdentifier));
}

// Each asset is listed with its file's place in its folder, its size and its own type, for the page and the
// terminal to name it by; the run counts its bytes by the same size.
TEST_F(FolderLibraryTest, ListsEachFileWithItsPlaceSizeAndType) {
  auto library = open();
  struct Listed {
    std::string path, mime;
    std::int64_t bytes;
  };
  std::map<std::string, Listed> listed;  // by the path
  library->listAssets([](std::size_t) {}, [&](const AssetSummary& asset) {
    // Copied into strings of its own, so the checks below do not depend on how long the summary's
    // text lives.
    listed[std::string(asset.path)] = {std::string(asset.path), std::string(asset.mime), asset.bytes};
  });
  const struct {
    std::filesystem::path file;
    const char* path;
    const char* mime;
  } cases[] = {
      {pictures / "2020/Море 1.jpg", "2020/Море 1.jpg", "image/jpeg"},
      {pictures / "2020/trip/без даты.jpg", "2020/trip/без даты.jpg", "image/jpeg"},
      {pictures / "rotated.jpg", "rotated.jpg", "image/jpeg"},
      {pictures / "diagram.png", "diagram.png", "image/png"},
      {videos / "clip.mp4", "clip.mp4", "video/mp4"},
  };
  for (const auto& c : cases) {
    // Skipped here and left out of the count below in the same way.
    if (!std::filesystem::exists(c.file)) continue;  // a video ffmpeg could not make
    ASSERT_TRUE(listed.contains(c.path)) << c.path;
    EXPECT_EQ(listed[c.path].mime, c.mime) << c.path;
    EXPECT_EQ(listed[c.path].bytes, static_cast<std::int64_t>(std::filesystem::file_size(c.file))) << c.path;
  }
  // The table has no row for phone.heic, so it is added to the expected number when the fixture
  // made it.
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(std::count_if(
                               std::begin(cases), std::end(cases),
                               [](const auto& c) { return std::filesystem::exists(c.file); })) +
                               (heic ? 1 : 0));

  // The run's assets carry the same size; a file that grew is listed at its new size.
  writeFile(pictures / "diagram.png", readFile(pictures / "diagram.png") + std::string(70'000, 'x'));
  const auto named = byName(library->fetchAssets());
  ASSERT_TRUE(named.contains("diagram.png"));
  EXPECT_EQ(named.at("diagram.png").resources.at(0).size,
            static_cast<std::int64_t>(std::filesystem::file_size(pictures / "diagram.png")));
  ASSERT_TRUE(named.contains("rotated.jpg"));
  EXPECT_EQ(named.at("rotated.jpg").resources.at(0).size, listed["rotated.jpg"].bytes);
}

TEST_F(FolderLibraryTest, TheFileIsHashedWhereItLiesAndRefusedOnceChanged) {
  auto library = open();
  const auto assets = byName(library->fetchAssets());
  const Asset& sea = assets.at("Море 1.jpg");
  const std::filesystem::path file = pictures / "2020/Море 1.jpg";
  const std::string original = readFile(file);

  // Holds the path, size and modification time as listed. openAndHash later compares the file it
  // finds with these, so this value can go stale on purpose below.
  const std::optional<SourceFile> own = library->sourceFile(sea, sea.resources[0]);
  ASSERT_TRUE(own);
  EXPECT_TRUE(std::filesystem::equivalent(own->path, file));
  EXPECT_EQ(own->size, static_cast<std::int64_t>(original.size()));
  OpenedSource opened = openAndHash(*own);
  ASSERT_EQ(opened.outcome, ExportOutcome::exported);
  EXPECT_EQ(opened.sha, sha256Hex(original));
  EXPECT_EQ(opened.stamp.size, own->size);
  EXPECT_EQ(opened.stamp.modified, own->modified);
  EXPECT_TRUE(unchanged(opened));

  // Other bytes of the same size with the modification time put back: the change time still tells.
  std::string edited = original;
  // Flipping bits in the last byte alters the contents and keeps the length.
  edited.back() = static_cast<char>(edited.back() ^ 0x5A);
  writeFile(file, edited);
  // The access time is left alone. The modification time is held in nanoseconds and split into
  // seconds and the rest: 1,500,000,000 becomes 1 second and 500,000,000 nanoseconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {own->modified / 1'000'000'000, own->modified % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // Size and modification time both match again, and the change time cannot be set back through
  // utimensat, so it alone gives the edit away.
  EXPECT_FALSE(unchanged(opened));

  // Changed after it was listed: a new version that the next fetch will list.
  setModified(file, 1700000000);
  EXPECT_EQ(openAndHash(*own).outcome, ExportOutcome::changed);
  // Deleted after it was listed.
  const Asset& png = assets.at("diagram.png");
  // Taken while the file still exists; the value goes on naming the path after the file is
  // removed.
  const std::optional<SourceFile> diagram = library->sourceFile(png, png.resources[0]);
  ASSERT_TRUE(diagram);
  std::filesystem::remove(pictures / "diagram.png");
  // A path with nothing behind it is unreadable, whereas a path holding something other than what
  // was listed is changed, as with the pipe below.
  EXPECT_EQ(openAndHash(*diagram).outcome, ExportOutcome::unreadable);
  // A pipe put in its place: refused at once, not waited on for a writer that never comes.
  ASSERT_EQ(::mkfifo((pictures / "diagram.png").c_str(), 0600), 0);
  EXPECT_EQ(openAndHash(*diagram).outcome, ExportOutcome::changed);
  // The folder library has a file for every asset: it exports none.
  EXPECT_FALSE(library->exportResource(sea, sea.resources[0], sandbox / "copy"));
  // A refused export must not leave an empty or partial file at the destination either.
  EXPECT_FALSE(std::filesystem::exists(sandbox / "copy"));
}

TEST_F(FolderLibraryTest, WithoutConsentNothingIsRead) {
  auto library = open();
  const auto assets = library->fetchAssets();
  ASSERT_FALSE(assets.empty());
  // The library asks for its roots anew, so withdrawing them takes effect on the open library, for
  // lookups and pictures as well as for listings.
  roots.clear();
  EXPECT_TRUE(library->fetchAssets().empty());
  EXPECT_FALSE(library->asset(assets[0].localIdentifier));
  EXPECT_FALSE(library->sourceFile(assets[0], assets[0].resources[0]));
  EXPECT_FALSE(library->picture(assets[0], {}));
  // Identifiers come back with the folders.
  roots = {pictures, videos};
  // Folders that may not be read are not the same as deleted files: had the empty fetch dropped
  // their entries, the identifiers would be new ones.
  EXPECT_EQ(library->fetchAssets()[0].localIdentifier, assets[0].localIdentifier);
}

TEST_F(FolderLibraryTest, NestedRootsListEachFileOnce) {
  // The second root lies inside the first, the third is the first spelled another way, and the
  // fourth does not exist. A plain walk over each would list the pictures several times.
  roots = {pictures, pictures / "2020", pictures / "2020" / "..", sandbox / "absent"};
  auto library = open();
  EXPECT_EQ(library->fetchAssets().size(), heic ? 5u : 4u);
}

TEST_F(FolderLibraryTest, LooksUpAnAssetAndAVideosFile) {
  ASSERT_TRUE(mp4);
  auto library = open();
  const auto assets = byName(library->fetchAssets());
  const Asset& clip = assets.at("clip.mp4");
  const std::optional<Asset> found = library->asset(clip.localIdentifier);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->resources[0].originalFilename, "clip.mp4");
  EXPECT_EQ(found->creationDate, clip.creationDate);
  // A video is given as the path of the original file, not of a copy, and a photo has no such
  // path.
  EXPECT_EQ(library->videoFile(clip), videos / "clip.mp4");
  EXPECT_FALSE(library->videoFile(assets.at("Море 1.jpg")));
  // Well formed, but belonging to no asset: the lookup gives nothing.
  EXPECT_FALSE(library->asset("00000000-0000-0000-0000-000000000000/L0/001"));
}

TEST_F(FolderLibraryTest, AFileWithoutAKnownExtensionIsRecognisedByItsContent) {
  writeJpeg(pictures / "scan");
  // This file has no extension either, so only its contents can keep it out of the list.
  writeFile(pictures / "data", "plain words, no picture\n");
  auto library = open();
  const auto assets = byName(library->fetchAssets());
  ASSERT_TRUE(assets.contains("scan"));
  EXPECT_EQ(assets.at("scan").resources[0].typeIdentifier, "image/jpeg");
  EXPECT_FALSE(assets.contains("data"));
}

TEST_F(FolderLibraryTest, TheIndexIsReadWhenFirstNeeded) {
  // The library made here is gone at the end of the statement. SQLite removes the -wal file when
  // the last connection closes cleanly, so its absence below shows that the index is closed.
  const auto first = byName(open()->fetchAssets());
  const std::string id = first.at("Море 1.jpg").localIdentifier;
  ASSERT_FALSE(std::filesystem::exists(sandbox / "support/library.sqlite-wal"));

  // Making a library opens nothing, so a process that never lists the library never pays for the index.
  auto library = open();
  // The pictures are indexed already, yet making the library must not open a connection, which
  // would bring the -wal file back.
  EXPECT_FALSE(std::filesystem::exists(sandbox / "support/library.sqlite-wal"));

  // Looking an asset up before any fetch reads it.
  const std::optional<Asset> found = library->asset(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->resources.at(0).originalFilename, "Море 1.jpg");
  EXPECT_EQ(found->creationDate, first.at("Море 1.jpg").creationDate);
  EXPECT_EQ(library->fetchAssets().size(), first.size());
  // A lookup that loaded the index first must not make the following fetch read the files again.
  EXPECT_EQ(library->lastScan().parsed, 0u);
}

// The index only remembers what the folders hold: a damaged one is set aside and built again, and the library
// is listed as before, with no error to stop a backup.
TEST_F(FolderLibraryTest, ADamagedIndexIsSetAsideAndBuiltAgain) {
  const auto first = byName(open()->fetchAssets());
  const std::filesystem::path index = sandbox / "support/library.sqlite";
  // Read after the library has closed, so the main file holds the complete index and nothing is
  // left in the -wal file.
  const std::string whole = readFileBytes(index).value();
  ASSERT_GT(whole.size(), 200u);
  // The second case keeps the 100 bytes of the SQLite header and destroys the rest, so the file
  // still looks like a database when opened and fails only once its schema is read.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a database", std::string(8192, 'x')},
      {"its schema overwritten", whole.substr(0, 100) + std::string(whole.size() - 100, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Side files left from an earlier database could be applied to the damaged one and change what
    // the case tests.
    std::filesystem::remove(index.string() + "-wal");
    std::filesystem::remove(index.string() + "-shm");
    writeFile(index, c.bytes);
    auto library = open();
    const auto again = byName(library->fetchAssets());
    EXPECT_FALSE(library->indexError());
    ASSERT_EQ(again.size(), first.size());
    for (const auto& [name, asset] : first)
      EXPECT_EQ(again.at(name).creationDate, asset.creationDate) << name;
    // The damaged file is kept beside the new one, byte for byte. The second case finds its own
    // bytes here, so a newer damaged index takes the place of an older one.
    EXPECT_EQ(readFileBytes(index.string() + ".damaged"), c.bytes);
    library.reset();
    // The rebuilt index must itself open and list properly, which a fresh library shows.
    EXPECT_EQ(open()->fetchAssets().size(), first.size());
  }
}

// Reading the dates of new files can take long; meanwhile pictures of assets already known are served.
TEST_F(FolderLibraryTest, PicturesOfKnownAssetsAreServedWhileAScanReadsDates) {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false, scanning = false, served = false, servedDuringScan = false;
  FolderLibraryOptions withHook = options();
  // Called on the thread that scans. The first fetch passes through it too, before armed is set,
  // and must not be held there.
  withHook.readingDates = [&] {
    std::unique_lock lock(mutex);
    if (!armed) return;
    scanning = true;
    changed.notify_all();
    // The wait gives up the mutex, so the main thread can set served. If picture() had to wait for
    // the scan, this would time out after five seconds and return false, so the test fails instead
    // of hanging.
    servedDuringScan = changed.wait_for(lock, std::chrono::seconds(5), [&] { return served; });
  };
  FolderLibrary library(withHook);
  const Asset known = byName(library.fetchAssets()).at("rotated.jpg");
  writeJpeg(pictures / "new.jpg", {64, 48, "2022:02:02 12:00:00", "+00:00"});
  {
    std::lock_guard lock(mutex);
    armed = true;
  }
  std::vector<Asset> rescanned;
  std::thread scan([&] { rescanned = library.fetchAssets(); });
  {
    std::unique_lock lock(mutex);
    // From here on the scan is known to be stopped in the hook, so the picture is asked for in the
    // middle of a scan and not before it.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return scanning; }));
  }
  const auto picture = library.picture(known, PictureRequest{100, ContentMode::aspectFit, 80});
  {
    std::lock_guard lock(mutex);
    served = true;
    changed.notify_all();
  }
  scan.join();
  EXPECT_TRUE(picture.has_value());
  EXPECT_TRUE(servedDuringScan);
  EXPECT_TRUE(byName(rescanned).contains("new.jpg"));
  EXPECT_EQ(library.lastScan().parsed, 1u);
}

// A scan says how many files it found and how many of them it reads, while it lasts: a first one reads every
// file, a later one only the new.
TEST_F(FolderLibraryTest, AScanSaysHowFarItGotWhileItLasts) {
  std::vector<ScanProgress> seen;
  FolderLibrary* watched = nullptr;
  FolderLibraryOptions withHook = options();
  // The hook needs the library, which can only be made from these options, so it goes through a
  // pointer that is set before the first scan.
  withHook.readingDates = [&] { seen.push_back(watched->scanProgress()); };
  FolderLibrary library(withHook);
  watched = &library;
  EXPECT_EQ(library.scanProgress(), ScanProgress{});
  const std::size_t assets = library.fetchAssets().size();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].scanning);
  // Found may exceed the number of assets, because files that turn out not to be media are counted
  // as well.
  EXPECT_GE(seen[0].found, static_cast<std::int64_t>(assets));
  EXPECT_EQ(seen[0].toRead, seen[0].found);
  // The hook runs once the files are counted and before the first is read, hence a full toRead and
  // nothing read.
  EXPECT_EQ(seen[0].read, 0);
  EXPECT_EQ(library.scanProgress(), ScanProgress{});

  writeJpeg(pictures / "new.jpg", {64, 48, "2022:02:02 12:00:00", "+00:00"});
  library.fetchAssets();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].found, seen[0].found + 1);
  // Files that gave no asset are read again in each scan, and the new picture comes on top. With 8
  // files found and 6 assets in the first scan, the second would read 8 - 6 + 1 = 3.
  EXPECT_EQ(seen[1].toRead, seen[0].found - static_cast<std::int64_t>(assets) + 1);
  EXPECT_EQ(library.scanProgress(), ScanProgress{});
}

// Many small folders, some deep, so that the walk's threads share them out. The files are not real pictures:
// each one's creation date is its modification time.
class ManyFoldersTest : public ::testing::Test {
 protected:
  static constexpr int kFolders = 40;
  static constexpr int kFiles = 25;
  // The files' modification times count up from here, one second apiece.
  static constexpr std::int64_t kFirst = 1600000000;
  static constexpr const char* kJpeg = "\xFF\xD8\xFF\xE0 not much of a picture";

  ManyFoldersTest() {
    for (int folder = 0; folder < kFolders; ++folder)
      for (int file = 0; file < kFiles; ++file) add(name(folder, file), modified(folder, file));
    // None of the next four may be listed: a file in a hidden folder, one in the excluded folder,
    // a link to a file and a link to a folder. Any of them would push the count above 40 * 25 =
    // 1000.
    writeFile(root / "deep/.hidden/skipped.jpg", kJpeg);
    writeFile(root / "deep/a/b/Lumisafe/skipped.jpg", kJpeg);
    std::filesystem::create_symlink(root / name(0, 0), root / "link.jpg");
    std::filesystem::create_directory_symlink(root / folderName(1), root / "deep/linked");
  }

  // Folders at three depths; in each, path order is the reverse of creation order.
  static std::string folderName(int folder) {
    // Folders 0, 1 and 2 become deep/a/b/f100, deep/f101 and f102. Adding 100 keeps the numbers at
    // three digits, so they sort as text as they do as numbers.
    return (folder % 3 == 0 ? "deep/a/b/f" : folder % 3 == 1 ? "deep/f" : "f") + std::to_string(100 + folder);
  }
  static std::string name(int folder, int file) {
    // Folder 1, file 3 is deep/f101/IMG_101_97.jpg. The folder's number is part of the file name,
    // so names are unique across folders and can serve as map keys in the tests.
    return folderName(folder) + "/IMG_" + std::to_string(100 + folder) + "_" + std::to_string(100 - file) +
           ".jpg";
  }
  // Gives each file a second of its own: folder 2, file 3 gets 1600000000 + 2 * 25 + 3 =
  // 1600000053.
  static std::int64_t modified(int folder, int file) { return kFirst + folder * kFiles + file; }
  static std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
  }

  void add(const std::string& relative, std::int64_t seconds, std::string_view bytes = kJpeg) {
    writeFile(root / relative, bytes);
    // Must follow the write, which stamps the file with the current time.
    setModified(root / relative, seconds);
  }
  // Each library opened here uses the same index file, so a second one starts from what the first
  // one stored.
  std::unique_ptr<FolderLibrary> open() {
    return std::make_unique<FolderLibrary>(FolderLibraryOptions{sandbox / "support/library.sqlite",
                                                                [this] { return std::vector{root}; },
                                                                {root / "deep/a/b/Lumisafe"}});
  }

  Sandbox sandbox;
  const std::filesystem::path root = sandbox / "Pictures";
  // Declared last because open() uses the sandbox and the root; it is therefore also destroyed
  // first, before the sandbox.
  std::unique_ptr<FolderLibrary> library = open();
};

TEST_F(ManyFoldersTest, ListsEveryFileOnceNewestFirst) {
  const std::vector<Asset> assets = library->fetchAssets();
  ASSERT_EQ(assets.size(), std::size_t{kFolders * kFiles});
  EXPECT_EQ(library->lastScan().files, assets.size());
  EXPECT_EQ(library->lastScan().parsed, assets.size());
  std::set<std::string> identifiers;
  for (std::size_t n = 0; n < assets.size(); ++n) {
    identifiers.insert(assets[n].localIdentifier);
    // Turns a place in the newest-first list back into a file: place 0 is number 999, so folder
    // 39, file 24, and place 25 is number 974, so folder 38, file 24.
    const int folder = static_cast<int>(assets.size() - 1 - n) / kFiles,
              file = static_cast<int>(assets.size() - 1 - n) % kFiles;
    EXPECT_EQ(assets[n].resources.at(0).originalFilename, fileName(name(folder, file))) << "at " << n;
    EXPECT_EQ(assets[n].creationDate, Date(std::chrono::seconds(modified(folder, file))));
  }
  EXPECT_EQ(identifiers.size(), assets.size());
}

TEST_F(ManyFoldersTest, FilesOfOneMomentAreInPathOrder) {
  std::vector<std::string> paths;
  for (int folder = 0; folder < kFolders; ++folder)
    for (int file = 0; file < kFiles; ++file) {
      // With one time for all files the date no longer decides anything, and the path is all that
      // is left to order them by.
      setModified(root / name(folder, file), kFirst);
      paths.push_back(name(folder, file));
    }
  std::sort(paths.begin(), paths.end());
  // The first pass orders files it has just parsed, the second files it knows from the index; both
  // must give the same order.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<Asset> assets = library->fetchAssets();
    ASSERT_EQ(assets.size(), paths.size());
    for (std::size_t n = 0; n < assets.size(); ++n)
      EXPECT_EQ(assets[n].resources.at(0).originalFilename, fileName(paths[n])) << "at " << n;
  }
}

TEST_F(ManyFoldersTest, ChangesOfOneScanAreFoundAndKept) {
  std::map<std::string, std::string> idOf;  // by file name
  for (const Asset& asset : library->fetchAssets())
    idOf[asset.resources.at(0).originalFilename] = asset.localIdentifier;
  // Of each folder's first files: one removed, one renamed, one moved to the next folder, one edited.
  for (int folder = 0; folder < kFolders; ++folder) {
    std::filesystem::remove(root / name(folder, 0));
    std::filesystem::rename(root / name(folder, 1),
                            root / folderName(folder) / ("renamed " + std::to_string(folder) + ".jpg"));
    // The remainder sends the last folder's file to folder 0, so each folder loses one file and
    // gains one.
    std::filesystem::rename(root / name(folder, 2), root / folderName((folder + 1) % kFolders) /
                                                        ("moved " + std::to_string(folder) + ".jpg"));
    // Later than any original time, and with longer contents, so the file counts as edited while
    // its path stays.
    add(name(folder, 3), kFirst + 100000 + folder, std::string(kJpeg) + ", edited");
  }
  add("new/IMG_new.jpg", kFirst + 200000);

  const std::vector<Asset> assets = library->fetchAssets();
  // Only the removed files are missing and one was added: 40 * 24 + 1 = 961.
  EXPECT_EQ(assets.size(), std::size_t{kFolders * (kFiles - 1) + 1});
  // 40 edited files and the new one make 41. The 80 renamed or moved files must be recognised
  // without being parsed.
  EXPECT_EQ(library->lastScan().parsed, std::size_t{kFolders + 1}) << "the edited files and the new one";
  std::map<std::string, std::string> nameOf;  // by identifier
  for (const Asset& asset : assets) nameOf[asset.localIdentifier] = asset.resources.at(0).originalFilename;
  EXPECT_EQ(nameOf.size(), assets.size());
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string number = std::to_string(folder);
    EXPECT_FALSE(nameOf.contains(idOf.at(fileName(name(folder, 0)))));
    EXPECT_FALSE(library->asset(idOf.at(fileName(name(folder, 0)))));
    // An identifier that was lost would give an empty name here and so fail the comparison without
    // ending the test.
    EXPECT_EQ(nameOf[idOf.at(fileName(name(folder, 1)))], "renamed " + number + ".jpg");
    EXPECT_EQ(nameOf[idOf.at(fileName(name(folder, 2)))], "moved " + number + ".jpg");
    EXPECT_EQ(nameOf[idOf.at(fileName(name(folder, 3)))], fileName(name(folder, 3)));
    const std::optional<Asset> moved = library->asset(idOf.at(fileName(name(folder, 2))));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->resources.at(0).originalFilename, "moved " + number + ".jpg");
  }
  EXPECT_EQ(assets.front().resources.at(0).originalFilename, "IMG_new.jpg");

  // What the scan wrote is what a new process reads: the same identifiers, nothing to read again.
  library = open();
  const std::vector<Asset> again = library->fetchAssets();
  EXPECT_EQ(library->lastScan().parsed, 0u);
  ASSERT_EQ(again.size(), assets.size());
  for (std::size_t n = 0; n < again.size(); ++n) {
    EXPECT_EQ(again[n].localIdentifier, assets[n].localIdentifier);
    EXPECT_EQ(again[n].resources.at(0).originalFilename, assets[n].resources.at(0).originalFilename);
    EXPECT_EQ(again[n].modificationDate, assets[n].modificationDate);
  }
}

TEST_F(ManyFoldersTest, AFileReplacedByItsCopyIsKnownByTheCopysInode) {
  std::map<std::string, std::string> idOf;  // by file name
  for (const Asset& asset : library->fetchAssets())
    idOf[asset.resources.at(0).originalFilename] = asset.localIdentifier;
  // Copies with the same size and modification time, put in the originals' places: new inodes, nothing
  // edited.
  for (int folder = 0; folder < kFolders; folder += 7) {
    const std::filesystem::path file = root / name(folder, 4);
    // The original still exists while it is copied, so the copy cannot receive the same inode
    // number.
    std::filesystem::copy_file(file, sandbox / "copy.jpg");
    // The copy would otherwise carry the current time and count as edited.
    setModified(sandbox / "copy.jpg", modified(folder, 4));
    std::filesystem::rename(sandbox / "copy.jpg", file);
  }
  EXPECT_EQ(library->fetchAssets().size(), std::size_t{kFolders * kFiles});
  // Path, size and time all agree, so nothing is parsed. This scan must nevertheless store the new
  // inodes, on which the next step depends.
  EXPECT_EQ(library->lastScan().parsed, 0u);

  // A new process moves them: only the inodes the scan wrote let them keep their identifiers.
  for (int folder = 0; folder < kFolders; folder += 7)
    std::filesystem::rename(root / name(folder, 4), root / ("moved " + std::to_string(folder) + ".jpg"));
  library = open();
  std::map<std::string, std::string> nameOf;  // by identifier
  for (const Asset& asset : library->fetchAssets())
    nameOf[asset.localIdentifier] = asset.resources.at(0).originalFilename;
  // Had the index kept the old inodes, the moved files would look new, be parsed again and get
  // other identifiers.
  EXPECT_EQ(library->lastScan().parsed, 0u);
  for (int folder = 0; folder < kFolders; folder += 7)
    EXPECT_EQ(nameOf[idOf.at(fileName(name(folder, 4)))], "moved " + std::to_string(folder) + ".jpg");
}

TEST_F(ManyFoldersTest, AListingIsAFetchWithoutTheAssets) {
  library->fetchAssets();
  // One file goes and one comes, so the total stays 1000. The added file is one second older than
  // the rest and changes the end of the list.
  std::filesystem::remove(root / name(5, 5));
  add(folderName(6) + "/added.jpg", kFirst - 1);
  const std::vector<Asset> fetched = library->fetchAssets();
  ASSERT_EQ(fetched.size(), std::size_t{kFolders * kFiles});

  std::optional<std::size_t> count;
  std::vector<AssetSummary> listed;
  std::vector<std::string> identifiers;
  library->listAssets([&](std::size_t n) { count = n; },
                      [&](const AssetSummary& asset) {
                        EXPECT_TRUE(count) << "the count comes first";
                        listed.push_back(asset);
                        // The identifier is kept as a string of its own; the stored summary is
                        // used below only for its type and dates.
                        identifiers.emplace_back(asset.localIdentifier);
                      });
  ASSERT_EQ(count, fetched.size());
  ASSERT_EQ(listed.size(), fetched.size());
  for (std::size_t n = 0; n < listed.size(); ++n) {
    // The listing must follow the fetch in order as well as in contents, so the two are compared
    // place by place.
    EXPECT_EQ(identifiers[n], fetched[n].localIdentifier);
    EXPECT_EQ(listed[n].mediaType, fetched[n].mediaType);
    EXPECT_EQ(listed[n].creationDate, fetched[n].creationDate);
    EXPECT_EQ(listed[n].modificationDate, fetched[n].modificationDate);
  }

  library->listAssets([&](std::size_t n) { count = n; }, [](const AssetSummary&) {});
  EXPECT_EQ(count, fetched.size());
}

}  // namespace
}  // namespace lumisafe::testing
