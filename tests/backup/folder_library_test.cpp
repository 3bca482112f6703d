#include "library_fixture.hpp"
#include "support/upload_hub.hpp"

#include <gmock/gmock.h>

#include <regex>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::int64_t ms(const std::optional<Date>& date) {
  return millisecondsSince1970(date);
}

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
  const std::regex identifier("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/L0/001");
  for (const auto& c : cases) {
    if (!named.contains(c.name)) continue;
    const Asset& asset = named.at(c.name);
    EXPECT_TRUE(std::regex_match(asset.localIdentifier, identifier)) << asset.localIdentifier;
    EXPECT_EQ(asset.mediaType, c.mediaType) << c.name;
    ASSERT_EQ(asset.resources.size(), 1u);
    EXPECT_EQ(asset.resources[0].type, c.resource) << c.name;
    EXPECT_EQ(asset.resources[0].typeIdentifier, c.mime) << c.name;
    EXPECT_EQ(ms(asset.creationDate), c.created) << c.name;
  }
  EXPECT_EQ(ms(named.at("Море 1.jpg").modificationDate), modifiedMs(pictures / "2020/Море 1.jpg"));
  EXPECT_EQ(library->lastScan().files, expected.size());
  EXPECT_EQ(library->lastScan().parsed, expected.size());
}

TEST_F(FolderLibraryTest, IdentifiersSurviveRescansRestartsAndMoves) {
  auto library = open();
  const auto first = byName(library->fetchAssets());
  const auto again = byName(library->fetchAssets());
  EXPECT_EQ(library->lastScan().parsed, 0u);
  for (const auto& [name, asset] : first)
    EXPECT_EQ(again.at(name).localIdentifier, asset.localIdentifier) << name;

  library.reset();
  // Renamed in place, and moved into the other root.
  std::filesystem::rename(pictures / "2020/Море 1.jpg", pictures / "2020/Море 2.jpg");
  std::filesystem::create_directories(videos / "from pictures");
  std::filesystem::rename(pictures / "diagram.png", videos / "from pictures/diagram.png");
  library = open();
  const auto moved = byName(library->fetchAssets());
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
  writeJpeg(pictures / "2020/Море 1.jpg", {80, 60, "2020:07:01 12:00:00", "+03:00"});
  setModified(pictures / "2020/Море 1.jpg", 1700000000);
  const Asset after = byName(library->fetchAssets()).at("Море 1.jpg");
  EXPECT_EQ(library->lastScan().parsed, 1u);
  EXPECT_EQ(after.localIdentifier, before.localIdentifier);
  EXPECT_EQ(assetKey(after.localIdentifier, after.modificationDate), after.localIdentifier + "|1700000000");
  EXPECT_NE(assetKey(after.localIdentifier, after.modificationDate),
            assetKey(before.localIdentifier, before.modificationDate));
}

TEST_F(FolderLibraryTest, ADeletedFileIsForgottenAndANewOneGetsANewIdentifier) {
  auto library = open();
  const auto first = byName(library->fetchAssets());
  std::filesystem::remove(pictures / "2020/trip/без даты.jpg");
  writeJpeg(pictures / "new one.jpg");
  const auto second = byName(library->fetchAssets());
  EXPECT_FALSE(second.contains("без даты.jpg"));
  ASSERT_TRUE(second.contains("new one.jpg"));
  for (const auto& [name, asset] : first)
    EXPECT_NE(second.at("new one.jpg").localIdentifier, asset.localIdentifier);
  EXPECT_EQ(library->lastScan().parsed, 1u);
  EXPECT_FALSE(library->asset(first.at("без даты.jpg").localIdentifier));
}

TEST_F(FolderLibraryTest, ExportCopiesTheBytesAndRefusesAFileThatChanged) {
  auto library = open();
  const auto assets = byName(library->fetchAssets());
  const Asset& sea = assets.at("Море 1.jpg");
  const std::string original = readFile(pictures / "2020/Море 1.jpg");

  ASSERT_TRUE(library->exportResource(sea, sea.resources[0], sandbox / "plain"));
  EXPECT_EQ(readFile(sandbox / "plain"), original);
  std::string observed;
  ASSERT_TRUE(library->exportResource(sea, sea.resources[0], sandbox / "observed",
                                      [&](std::string_view block) { observed += block; }));
  EXPECT_EQ(observed, original);
  EXPECT_EQ(readFile(sandbox / "observed"), original);
  // Never over an existing file.
  EXPECT_FALSE(library->exportResource(sea, sea.resources[0], sandbox / "plain"));

  // Changed after it was listed: a new version that the next fetch will list.
  setModified(pictures / "2020/Море 1.jpg", 1700000000);
  EXPECT_FALSE(library->exportResource(sea, sea.resources[0], sandbox / "changed"));
  EXPECT_FALSE(std::filesystem::exists(sandbox / "changed"));
  // Deleted after it was listed.
  const Asset& png = assets.at("diagram.png");
  std::filesystem::remove(pictures / "diagram.png");
  EXPECT_FALSE(library->exportResource(png, png.resources[0], sandbox / "deleted"));
  EXPECT_FALSE(std::filesystem::exists(sandbox / "deleted"));
}

TEST_F(FolderLibraryTest, WithoutConsentNothingIsRead) {
  auto library = open();
  const auto assets = library->fetchAssets();
  ASSERT_FALSE(assets.empty());
  roots.clear();
  EXPECT_TRUE(library->fetchAssets().empty());
  EXPECT_FALSE(library->asset(assets[0].localIdentifier));
  EXPECT_FALSE(library->exportResource(assets[0], assets[0].resources[0], sandbox / "out"));
  EXPECT_FALSE(library->picture(assets[0], {}));
  // Identifiers come back with the folders.
  roots = {pictures, videos};
  EXPECT_EQ(library->fetchAssets()[0].localIdentifier, assets[0].localIdentifier);
}

TEST_F(FolderLibraryTest, NestedRootsListEachFileOnce) {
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
  EXPECT_EQ(library->videoFile(clip), videos / "clip.mp4");
  EXPECT_FALSE(library->videoFile(assets.at("Море 1.jpg")));
  EXPECT_FALSE(library->asset("00000000-0000-0000-0000-000000000000/L0/001"));
}

TEST_F(FolderLibraryTest, AFileWithoutAKnownExtensionIsRecognisedByItsContent) {
  writeJpeg(pictures / "scan");
  writeFile(pictures / "data", "plain words, no picture\n");
  auto library = open();
  const auto assets = byName(library->fetchAssets());
  ASSERT_TRUE(assets.contains("scan"));
  EXPECT_EQ(assets.at("scan").resources[0].typeIdentifier, "image/jpeg");
  EXPECT_FALSE(assets.contains("data"));
}

}  // namespace
}  // namespace lumisafe::testing
