#include "common/glib_handles.hpp"
#include "library_fixture.hpp"
#include "media_helper.hpp"
#include "picture_renderer.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

namespace lumisafe::testing {
namespace {

using Image = GObjectPtr<VipsImage>;

class PictureMemoryTest : public LibraryFixture {};

// Whether a picture may be decoded is judged from its header, before any of it is: a baseline JPEG, a TIFF
// and a PNG that is not interlaced are decoded a band of rows at a time whatever their size; a progressive
// JPEG holds the coefficients of its whole picture however small it is decoded; WebP is decoded at the
// thumbnail's size; other formats hold the whole picture. The pictures here hold about 18 to 36 MB decoded,
// beyond a bound of 16 MiB and within the usual one.
TEST_F(PictureMemoryTest, APictureWhoseDecodingWouldPassTheBoundGetsNoThumbnail) {
  writeJpeg(sandbox / "baseline.jpg", {3000, 2000});
  Image pattern(vips_image_new_from_file((sandbox / "baseline.jpg").c_str(), nullptr));
  ASSERT_TRUE(pattern);
  struct Case {
    const char* file;
    const char* saveOptions;
    bool withinSmallBound;
  } cases[] = {
      {"baseline.jpg", "", true},
      {"progressive.jpg", "[interlace]", false},
      {"progressive 420.jpg", "[interlace,subsample-mode=on]", false},
      {"rows.png", "", true},
      {"interlaced.png", "[interlace]", false},
      {"strips.tif", "", true},
      {"scaled.webp", "", true},  // decoded at the thumbnail's size
      {"whole.gif", "", false},
  };
  constexpr std::uint64_t kSmallBound = std::uint64_t{16} << 20;
  for (const auto& c : cases) {
    if (std::string_view(c.file) != "baseline.jpg") {
      const std::string target = (sandbox / c.file).string() + c.saveOptions;
      ASSERT_EQ(vips_image_write_to_file(pattern.get(), target.c_str(), nullptr), 0) << c.file;
    }
    const PictureRequest request{480, ContentMode::aspectFill, 80};
    const auto bounded = renderPicture(sandbox / c.file, MediaType::image, request, kSmallBound);
    EXPECT_EQ(bounded.has_value(), c.withinSmallBound) << c.file;
    const auto usual = renderPicture(sandbox / c.file, MediaType::image, request);
    ASSERT_TRUE(usual) << c.file;
    EXPECT_EQ(pictureSize(*usual), std::pair(720, 480)) << c.file;
    if (bounded) {
      EXPECT_EQ(pictureSize(*bounded), std::pair(720, 480)) << c.file;
    }
  }
}

// A 400-megapixel JPEG gets its thumbnail from a helper allowed far less memory than the picture would take
// decoded whole (1.2 GB).
TEST_F(PictureMemoryTest, AHugeJpegGetsItsThumbnailInBoundedMemory) {
  VipsImage* made = nullptr;
  ASSERT_EQ(vips_black(&made, 20000, 20000, "bands", 3, nullptr), 0);
  Image black(made);
  ASSERT_EQ(vips_image_write_to_file(black.get(), (sandbox / "huge.jpg").c_str(), nullptr), 0);
  MediaLimits limits;
  limits.memoryBytes = std::uint64_t{768} << 20;
  MediaHelper helper(LUMISAFE_MEDIA_HELPER, limits);
  for (const PictureRequest& request :
       {PictureRequest{480, ContentMode::aspectFill, 80}, PictureRequest{2400, ContentMode::aspectFit, 85}}) {
    const auto jpeg = helper.picture(sandbox / "huge.jpg", MediaType::image, request);
    ASSERT_TRUE(jpeg) << request.side;
    EXPECT_EQ(pictureSize(*jpeg), std::pair(request.side, request.side)) << request.side;
  }
}

// The hub's and the local thumbnail come from one decode, each as it would come alone.
TEST_F(PictureMemoryTest, TheHubAndTheLocalThumbnailComeFromOneDecode) {
  writeJpeg(sandbox / "wide.jpg", {1600, 1200});
  writeJpeg(sandbox / "turned.jpg", {1600, 1200, "", "", 6});
  writeJpeg(sandbox / "small.jpg", {200, 100});
  ASSERT_TRUE(writeMp4(sandbox / "clip.mp4", "", 1280, 720, 90));
  struct Case {
    const char* file;
    MediaType type;
    PictureRequest second;
  } cases[] = {
      {"wide.jpg", MediaType::image, kLocalThumbnail},
      {"turned.jpg", MediaType::image, kLocalThumbnail},
      {"small.jpg", MediaType::image, kLocalThumbnail},
      {"clip.mp4", MediaType::video, kLocalThumbnail},
      // Larger than the first: made on its own.
      {"wide.jpg", MediaType::image, {2400, ContentMode::aspectFit, 85}},
  };
  for (const auto& c : cases) {
    const PictureRequest both[] = {kHubThumbnail, c.second};
    const auto made = renderPictures(sandbox / c.file, c.type, both);
    ASSERT_EQ(made.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto alone = renderPicture(sandbox / c.file, c.type, both[i]);
      ASSERT_TRUE(made[i] && alone) << c.file << " " << i;
      EXPECT_EQ(pictureSize(*made[i]), pictureSize(*alone)) << c.file << " " << i;
      for (const double x : {0.05, 0.5, 0.95}) {
        EXPECT_NEAR(brightnessAt(*made[i], x, 0.5), brightnessAt(*alone, x, 0.5), 12) << c.file << " " << i;
      }
    }
  }
  const PictureRequest both[] = {kHubThumbnail, kLocalThumbnail};
  const auto none = renderPictures(sandbox / "missing.jpg", MediaType::image, both);
  EXPECT_FALSE(none[0] || none[1]);
}

// Asked for the hub's thumbnail, the helper makes the local one too and keeps it for when it is asked for;
// the file is not decoded again. A file changed since gets a new one.
TEST_F(PictureMemoryTest, TheHelperKeepsTheOtherThumbnailOfAFileUntilItIsAskedFor) {
  MediaHelper helper(LUMISAFE_MEDIA_HELPER);
  for (const bool hubFirst : {true, false}) {
    const auto file = sandbox / (hubFirst ? "hub first.jpg" : "local first.jpg");
    writeJpeg(file, {1600, 1200});
    const PictureRequest first = hubFirst ? kHubThumbnail : kLocalThumbnail;
    const PictureRequest second = hubFirst ? kLocalThumbnail : kHubThumbnail;
    const auto made = helper.picture(file, MediaType::image, first);
    ASSERT_TRUE(made);
    EXPECT_EQ(pictureSize(*made), hubFirst ? std::pair(640, 480) : std::pair(480, 360));
    // The same size and time, other bytes: only a thumbnail kept from the first decode can come now.
    const auto modified = std::filesystem::last_write_time(file);
    const auto size = std::filesystem::file_size(file);
    writeFile(file, std::string(size, 'x'));
    std::filesystem::last_write_time(file, modified);
    const auto kept = helper.picture(file, MediaType::image, second);
    ASSERT_TRUE(kept) << hubFirst;
    EXPECT_EQ(pictureSize(*kept), hubFirst ? std::pair(480, 360) : std::pair(640, 480));
    // Given once: asked again, the file is decoded, and is no picture now.
    EXPECT_FALSE(helper.picture(file, MediaType::image, second)) << hubFirst;
  }
  // A changed file is decoded again.
  const auto file = sandbox / "changed.jpg";
  writeJpeg(file, {1600, 1200});
  ASSERT_TRUE(helper.picture(file, MediaType::image, kHubThumbnail));
  writeJpeg(file, {1200, 1200});
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  const auto local = helper.picture(file, MediaType::image, kLocalThumbnail);
  ASSERT_TRUE(local);
  EXPECT_EQ(pictureSize(*local), std::pair(360, 360));
}

}  // namespace
}  // namespace lumisafe::testing
