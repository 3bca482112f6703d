#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

class EngineLibraryTest : public EngineFixture {
 protected:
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
  engine = make();
  const Value list = engine->localList();
  const Value expected = Value::array({
      {{"lid", "AAAA~L0~001"}, {"name", "Фото"}, {"mime", "image/jpeg"}, {"taken", 1500}, {"size", 0},
       {"sha", std::string(64, 'e')}},
      {{"lid", "BBBB~L0~001"}, {"name", "Видео"}, {"mime", "video/mp4"}, {"taken", 0}, {"size", 0}, {"sha", nullptr}},
      {{"lid", "CCCC~L0~001"}, {"name", "Фото"}, {"mime", "image/jpeg"}, {"taken", -1500}, {"size", 0},
       {"sha", nullptr}},
  });
  EXPECT_EQ(list, expected);
}

TEST_F(EngineLibraryTest, NothingWithoutAccess) {
  authorization->access = LibraryAccess::denied;
  auto engine = make();
  EXPECT_EQ(engine->localList(), Value::array());
  EXPECT_FALSE(engine->localPicture("thumb", "AAAA~L0~001"));
}

TEST_F(EngineLibraryTest, LocalPicturesAtTheirSizes) {
  auto engine = make();
  auto thumb = engine->localPicture("thumb", "AAAA~L0~001");
  auto large = engine->localPicture("orig", "BBBB~L0~001");
  auto other = engine->localPicture("anything", "AAAA~L0~001");
  ASSERT_TRUE(thumb && large && other);
  EXPECT_EQ(thumb->bytes, "\xFF\xD8jpeg of AAAA/L0/001");
  EXPECT_EQ(thumb->mime, "image/jpeg");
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
