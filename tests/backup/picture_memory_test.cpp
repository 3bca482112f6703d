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
// JPEG holds the coefficients of its whole picture however small it is decoded; other formats hold the whole
// picture. The pictures here hold about 18 to 36 MB decoded, beyond a bound of 16 MiB and within the usual
// one.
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
      {"whole.webp", "", false},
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

}  // namespace
}  // namespace lumisafe::testing
