/*
 * Checks how the engine presents the local library: the asset list, as a Value and as JSON text,
 * pictures at two sizes, and the opening of videos. Each test prepares the fixture's library, and
 * where needed backup.json or the access right, before it makes the engine it questions.
 * Identifiers leave the engine with "~" in place of "/", and a picture or video is asked for by
 * that same form.
 */
#include "engine_fixture.hpp"

#include <algorithm>

namespace lumisafe::testing {
namespace {

class EngineLibraryTest : public EngineFixture {
 protected:
  // A photo with both dates, a video with neither, and an audio item created before 1970, so that
  // its time is negative. The photo's modification date, 7 s, is part of the key its backup is
  // recorded under.
  EngineLibraryTest() {
    library->add("AAAA/L0/001", MediaType::image, Date(std::chrono::milliseconds(1500)), Date(std::chrono::seconds(7)));
    library->add("BBBB/L0/001", MediaType::video, std::nullopt, std::nullopt);
    library->add("CCCC/L0/001", MediaType::audio, Date(std::chrono::milliseconds(-1500)), std::nullopt);
  }
};

TEST_F(EngineLibraryTest, ListsEveryAssetWithItsBackupState) {
  auto engine = make();
  // What a backup run records: the asset key under the content hash.
  writeFile(box / "support" / "backup.json", R"({"known":{"AAAA/L0/001|7":")" + std::string(64, 'e') + R"("},"last":1})");
  // The engine asked below is made once backup.json exists, so the record is there when it starts.
  // The photo, modified at 7 s, finds its hash under "AAAA/L0/001|7"; the other two have no record
  // and list a null sha.
  engine = make();
  const Value list = engine->localList();
  // "name", "mime" and "size" stay the fixed labels they always were; the file's own name, place, size and
  // type come beside them.
  const Value expected = Value::array({
      {{"lid", "AAAA~L0~001"}, {"name", "Фото"}, {"mime", "image/jpeg"}, {"taken", 1500}, {"size", 0},
       {"sha", std::string(64, 'e')}, {"file", "AAAA.jpg"}, {"path", "AAAA.jpg"}, {"bytes", 11},
       {"type", "image/jpeg"}},
      {{"lid", "BBBB~L0~001"}, {"name", "Видео"}, {"mime", "video/mp4"}, {"taken", 0}, {"size", 0}, {"sha", nullptr},
       {"file", "BBBB.mp4"}, {"path", "BBBB.mp4"}, {"bytes", 11}, {"type", "video/mp4"}},
      {{"lid", "CCCC~L0~001"}, {"name", "Фото"}, {"mime", "image/jpeg"}, {"taken", -1500}, {"size", 0},
       {"sha", nullptr}, {"file", "CCCC.jpg"}, {"path", "CCCC.jpg"}, {"bytes", 11}, {"type", "image/jpeg"}},
  });
  EXPECT_EQ(list, expected);
}

TEST_F(EngineLibraryTest, TheListTextIsTheListValueWritten) {
  // Identifiers with what a JSON string must escape, letters beyond ASCII, and bytes that are not UTF-8.
  const std::string escaped = "Ж \"q\" \\ \x01\t\x7F/L0/001";
  // FF never occurs in UTF-8, and C3 opens a two-byte letter that the space after it breaks off.
  const std::string invalid = "bad \xFF\xC3 byte/L0/001";
  const std::string longer = std::string(300, 'L') + "/L0/001";
  // -2.5 ms, a value where the rounding shows: truncation gives -2, rounding down would give -3.
  const Date instant(std::chrono::microseconds(-2500));
  library->add(escaped, MediaType::image, Date(std::chrono::milliseconds(1)), Date(std::chrono::seconds(9)));
  library->add(invalid, MediaType::video, instant, instant);
  library->add(longer, MediaType::image, Date(std::chrono::hours(-1)), std::nullopt);
  // Files with names and places of every kind: letters beyond ASCII, quotes, bytes that are not UTF-8, a long
  // path, and a type the library does not know.
  const struct {
    std::string path;
    std::string mime;
  } files[] = {{"2020/Море 1.jpg", "image/jpeg"}, {"a \"b\".heic", "image/heif"}, {"bad \xFF/x.mov", "video/quicktime"},
               {std::string(400, 'p') + "/deep.jpg", "image/jpeg"}, {"plain/IMG_0001.JPG", ""}};
  // The constructor's three assets come first, so the escaped, invalid and longer ones are assets
  // 3, 4 and 5. Files repeat after five and zones after three: asset 4 gets the empty type and no
  // zone, asset 5 the first file again and 540.
  for (std::size_t n = 0; n < library->assets.size(); ++n) {
    AssetResource& resource = library->assets[n].resources.front();
    resource.originalFilename = files[n % std::size(files)].path;
    resource.typeIdentifier = files[n % std::size(files)].mime;
    resource.size = static_cast<std::int64_t>(n * 1'000'003);
    // Zones west and east of UTC, and none.
    const std::optional<int> zones[] = {-300, std::nullopt, 540};
    library->assets[n].creationOffset = zones[n % std::size(zones)];
  }
  writeFile(box / "support" / "backup.json",
            toJson(Value{{"known",
                          {{assetKey(escaped, Date(std::chrono::seconds(9))), std::string(64, 'a')},
                           {assetKey("AAAA/L0/001", Date(std::chrono::seconds(7))), std::string(64, 'e')}}},
                         {"last", 1}}));
  auto engine = make();

  // As the list was once built, a Value an asset.
  Value expected = Value::array();
  for (const Asset& asset : library->assets) {
    std::string lid = asset.localIdentifier;
    std::replace(lid.begin(), lid.end(), '/', '~');
    // Video is the one type told apart; audio falls in with the photos and takes their labels.
    const bool video = asset.mediaType == MediaType::video;
    const AssetResource& resource = asset.resources.front();
    // Held in a local so that find and end below speak of the same map.
    const auto known = engine->sync().known();
    const auto sha = known.find(assetKey(asset.localIdentifier, asset.modificationDate));
    // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept: "2020/Море 1.jpg" becomes "Море 1.jpg", while "plain" names without a folder stay as
    // they are.
    expected.push_back(Value{{"lid", lid},
                             {"name", video ? "Видео" : "Фото"},
                             {"mime", video ? "video/mp4" : "image/jpeg"},
                             {"taken", millisecondsSince1970(asset.creationDate)},
                             {"size", 0},
                             {"sha", sha == known.end() ? Value(nullptr) : Value(sha->second)},
                             {"file", resource.originalFilename.substr(resource.originalFilename.rfind('/') + 1)},
                             {"path", resource.originalFilename},
                             {"bytes", resource.size},
                             {"type", resource.typeIdentifier}});
    // Without a known zone the key is left out altogether, not written as null.
    if (asset.creationOffset) expected.back()["takenOffset"] = *asset.creationOffset;
  }
  EXPECT_EQ(engine->localListJson(), toJsonLenient(expected));
  // The expected Value still holds the raw invalid bytes, so the list is compared with what the
  // lenient text reads back as.
  EXPECT_EQ(engine->localList(), parseJson(toJsonLenient(expected)).value());
  EXPECT_EQ(engine->localList()[4]["taken"], -2) << "milliseconds truncated toward zero";
  EXPECT_EQ(engine->localList()[3]["takenOffset"], -300);
  EXPECT_FALSE(engine->localList()[4].contains("takenOffset"));
  EXPECT_EQ(engine->localList()[3]["sha"], std::string(64, 'a'));
  EXPECT_EQ(engine->localList()[5]["lid"], std::string(300, 'L') + "~L0~001");
}

// Without access the list is still an empty array, "[]" as text, so a reader of it needs no
// special case for null.
TEST_F(EngineLibraryTest, NothingWithoutAccess) {
  authorization->access = LibraryAccess::denied;
  auto engine = make();
  EXPECT_EQ(engine->localList(), Value::array());
  EXPECT_EQ(engine->localListJson(), "[]");
  EXPECT_FALSE(engine->localPicture("thumb", "AAAA~L0~001"));
}

TEST_F(EngineLibraryTest, LocalPicturesAtTheirSizes) {
  auto engine = make();
  // The first argument picks the size: "thumb" asks the library for 360, filled, at quality 85,
  // while "orig" and even "anything" ask for 2400.
  auto thumb = engine->localPicture("thumb", "AAAA~L0~001");
  auto large = engine->localPicture("orig", "BBBB~L0~001");
  auto other = engine->localPicture("anything", "AAAA~L0~001");
  ASSERT_TRUE(thumb && large && other);
  EXPECT_EQ(thumb->bytes, "\xFF\xD8jpeg of AAAA/L0/001");
  EXPECT_EQ(thumb->mime, "image/jpeg");
  // An unknown identifier is turned away before the library is asked to render, which is why four
  // calls leave three requests.
  EXPECT_FALSE(engine->localPicture("thumb", "ZZZZ~L0~001"));
  ASSERT_EQ(library->requests.size(), 3u);
  EXPECT_EQ(library->requests[0].side, 360);
  EXPECT_EQ(library->requests[0].mode, ContentMode::aspectFill);
  EXPECT_EQ(library->requests[0].quality, 85);
  EXPECT_EQ(library->requests[1].side, 2400);
  EXPECT_EQ(library->requests[1].mode, ContentMode::aspectFit);
  EXPECT_EQ(library->requests[2].side, 2400);
}

TEST_F(EngineLibraryTest, OpensVideosOnly) {
  auto engine = make();
  // The photo and the unknown identifier come first, and all three calls are made before settling,
  // so a wrong opening would show up in the count.
  engine->openLocal("AAAA~L0~001");
  engine->openLocal("ZZZZ~L0~001");
  engine->openLocal("BBBB~L0~001");
  settle();
  loop.runReady();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "/videos/BBBB.mp4");
}

}  // namespace
}  // namespace lumisafe::testing
