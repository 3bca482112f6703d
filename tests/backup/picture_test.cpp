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

// A camera-sized JPEG is decoded at a half, a quarter or an eighth of its size, whichever still covers the
// thumbnail, and resized from there: the thumbnail keeps the size, the turn and the content of the one made
// from every pixel. The picture is light on its left and dark on its right as stored.
TEST_F(PictureTest, ACameraPictureDecodedSmallerKeepsItsSizeTurnAndContent) {
  struct Point {
    double x, y;
  };
  struct Case {
    const char* file;
    JpegSpec spec;
    PictureRequest request;
    std::pair<int, int> size;
    Point light, dark;
  } cases[] = {
      // Decoded whole: a resize by less than two is left.
      {"whole.jpg", {1200, 900}, {480, ContentMode::aspectFill, 80}, {640, 480}, {0.05, 0.5}, {0.95, 0.5}},
      // Decoded at half size.
      {"half.jpg", {1600, 1200}, {480, ContentMode::aspectFill, 80}, {640, 480}, {0.05, 0.5}, {0.95, 0.5}},
      {"half odd.jpg", {1601, 1201}, {480, ContentMode::aspectFill, 80}, {640, 480}, {0.05, 0.5}, {0.95, 0.5}},
      {"half turned.jpg", {1600, 1200, "", "", 6}, {480, ContentMode::aspectFill, 80}, {480, 640}, {0.5, 0.05},
       {0.5, 0.95}},
      {"half mirrored.jpg", {1600, 1200, "", "", 2}, {480, ContentMode::aspectFill, 80}, {640, 480}, {0.95, 0.5},
       {0.05, 0.5}},
      {"half upside down.jpg", {1600, 1200, "", "", 3}, {480, ContentMode::aspectFill, 80}, {640, 480},
       {0.95, 0.5}, {0.05, 0.5}},
      {"half grey turned.jpg", {1600, 1200, "", "", 6, JpegSpec::Colours::grey}, {480, ContentMode::aspectFill, 80},
       {480, 640}, {0.5, 0.05}, {0.5, 0.95}},
      // At a quarter: exactly the size asked for, and one pixel short of it, which takes the next scale up.
      {"quarter fit.jpg", {4000, 3000}, {1000, ContentMode::aspectFit, 85}, {1000, 750}, {0.05, 0.5}, {0.95, 0.5}},
      {"almost quarter.jpg", {3999, 3000}, {1000, ContentMode::aspectFit, 85}, {1000, 750}, {0.05, 0.5},
       {0.95, 0.5}},
      {"quarter tall.jpg", {3000, 4000, "", "", 8}, {480, ContentMode::aspectFill, 80}, {640, 480}, {0.5, 0.95},
       {0.5, 0.05}},
      // At an eighth.
      {"eighth.jpg", {4800, 3200}, {360, ContentMode::aspectFill, 85}, {540, 360}, {0.05, 0.5}, {0.95, 0.5}},
  };
  for (const auto& c : cases) {
    writeJpeg(sandbox / c.file, c.spec);
    const std::optional<std::string> jpeg = renderPicture(sandbox / c.file, MediaType::image, c.request);
    ASSERT_TRUE(jpeg) << c.file;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.file;
    EXPECT_GT(brightnessAt(*jpeg, c.light.x, c.light.y), 215) << c.file;
    EXPECT_LT(brightnessAt(*jpeg, c.dark.x, c.dark.y), 40) << c.file;
    // Across the ramp the middle is half way, so nothing was cut off or shifted on the way.
    EXPECT_NEAR(brightnessAt(*jpeg, 0.5, 0.5), 128, 12) << c.file;
  }
}

// A picture in printer's inks comes out in screen colours, at the size and the way up of any other: light
// where no ink is, dark under the black.
TEST_F(PictureTest, APictureInPrintersInksComesOutInScreenColours) {
  struct Case {
    int orientation;
    std::pair<int, int> size;
    double paperX, paperY, inkX, inkY;
  } cases[] = {{0, {640, 480}, 0.05, 0.5, 0.95, 0.5}, {6, {480, 640}, 0.5, 0.05, 0.5, 0.95}};
  for (const auto& c : cases) {
    writeJpeg(sandbox / "ink.jpg", {1600, 1200, "", "", c.orientation, JpegSpec::Colours::cmyk});
    const auto jpeg = renderPicture(sandbox / "ink.jpg", MediaType::image, {480, ContentMode::aspectFill, 80});
    ASSERT_TRUE(jpeg) << c.orientation;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.orientation;
    EXPECT_GT(brightnessAt(*jpeg, c.paperX, c.paperY), 215) << c.orientation;
    EXPECT_LT(brightnessAt(*jpeg, c.inkX, c.inkY), 70) << c.orientation;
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
