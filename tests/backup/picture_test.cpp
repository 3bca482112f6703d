#include "library_fixture.hpp"
#include "picture_renderer.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

class PictureTest : public LibraryFixture {};

TEST_F(PictureTest, CoversOrFitsTheSquareUprightAndNeverEnlarges) {
  struct Case {
    const char* file;
    JpegSpec spec;
    PictureRequest request;
    std::pair<int, int> size;
  } cases[] = {
      {"landscape.jpg", {1200, 800}, {480, ContentMode::aspectFill, 80}, {720, 480}},
      {"portrait.jpg", {800, 1200}, {480, ContentMode::aspectFill, 80}, {480, 720}},
      {"turned.jpg", {1200, 800, "", "", 6}, {480, ContentMode::aspectFill, 80}, {480, 720}},
      {"mirrored.jpg", {1200, 800, "", "", 2}, {480, ContentMode::aspectFill, 80}, {720, 480}},
      {"list.jpg", {1200, 800}, {360, ContentMode::aspectFill, 85}, {540, 360}},
      {"large.jpg", {3000, 2000}, {2400, ContentMode::aspectFit, 85}, {2400, 1600}},
      {"tall.jpg", {1000, 3000}, {2400, ContentMode::aspectFit, 85}, {800, 2400}},
      {"small fit.jpg", {1200, 800}, {2400, ContentMode::aspectFit, 85}, {1200, 800}},
      {"small fill.jpg", {200, 100}, {480, ContentMode::aspectFill, 80}, {200, 100}},
  };
  for (const auto& c : cases) {
    writeJpeg(sandbox / c.file, c.spec);
    const std::optional<std::string> jpeg = renderPicture(sandbox / c.file, MediaType::image, c.request);
    ASSERT_TRUE(jpeg) << c.file;
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8")) << c.file;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.file;
  }
}

TEST_F(PictureTest, TheHigherQualityMakesTheLargerFile) {
  writeJpeg(sandbox / "q.jpg", {1200, 800});
  const auto low = renderPicture(sandbox / "q.jpg", MediaType::image, {480, ContentMode::aspectFill, 20});
  const auto high = renderPicture(sandbox / "q.jpg", MediaType::image, {480, ContentMode::aspectFill, 95});
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size(), high->size());
}

TEST_F(PictureTest, RendersEveryKindOfLibraryFile) {
  auto library = open();
  const auto assets = byName(library->fetchAssets());
  struct Case {
    const char* name;
    std::pair<int, int> thumb;
  } cases[] = {
      {"rotated.jpg", {360, 540}}, {"diagram.png", {720, 360}}, {"Море 1.jpg", {64, 48}},
      {"phone.heic", {64, 48}},    {"clip.mp4", {160, 120}},
  };
  for (const auto& c : cases) {
    if (!assets.contains(c.name)) continue;
    const auto jpeg = library->picture(assets.at(c.name), {360, ContentMode::aspectFill, 85});
    ASSERT_TRUE(jpeg) << c.name;
    EXPECT_EQ(pictureSize(*jpeg), c.thumb) << c.name;
  }
}

TEST_F(PictureTest, AVideoFrameStandsUprightAtTheSizeAskedFor) {
  ASSERT_TRUE(writeMp4(sandbox / "wide.mp4", "", 1280, 720, 0));
  ASSERT_TRUE(writeMp4(sandbox / "phone.mp4", "", 1280, 720, 90));
  struct Case {
    const char* file;
    PictureRequest request;
    std::pair<int, int> size;
  } cases[] = {
      {"wide.mp4", {480, ContentMode::aspectFill, 80}, {853, 480}},
      {"phone.mp4", {480, ContentMode::aspectFill, 80}, {480, 853}},
      {"wide.mp4", {2400, ContentMode::aspectFit, 85}, {1280, 720}},
      {"phone.mp4", {360, ContentMode::aspectFit, 85}, {203, 360}},
  };
  for (const auto& c : cases) {
    const auto jpeg = renderPicture(sandbox / c.file, MediaType::video, c.request);
    ASSERT_TRUE(jpeg) << c.file;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.file << " " << c.request.side;
  }
}

TEST_F(PictureTest, FilesThatAreNoPicturesGiveNone) {
  writeFile(sandbox / "junk.jpg", std::string(5000, 'j'));
  writeFile(sandbox / "junk.mp4", std::string(5000, 'j'));
  writeFile(sandbox / "empty.mp4", "");
  EXPECT_FALSE(renderPicture(sandbox / "junk.jpg", MediaType::image, {}));
  EXPECT_FALSE(renderPicture(sandbox / "junk.mp4", MediaType::video, {}));
  EXPECT_FALSE(renderPicture(sandbox / "empty.mp4", MediaType::video, {}));
  EXPECT_FALSE(renderPicture(sandbox / "missing.jpg", MediaType::image, {}));
}

}  // namespace
}  // namespace lumisafe::testing
