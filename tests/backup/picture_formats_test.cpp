#include "common/glib_handles.hpp"
#include "library_fixture.hpp"
#include "media_type.hpp"
#include "picture_renderer.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace lumisafe::testing {
namespace {

using Image = GObjectPtr<VipsImage>;

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void saveAs(VipsImage* image, const std::filesystem::path& file) {
  ASSERT_EQ(vips_image_write_to_file(image, file.c_str(), nullptr), 0) << vips_error_buffer();
}

Image blank(int width, int height, int bands) {
  VipsImage* made = nullptr;
  EXPECT_EQ(vips_black(&made, width, height, "bands", bands, nullptr), 0);
  Image black(made);
  EXPECT_EQ(vips_copy(black.get(), &made, "interpretation",
                      bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, nullptr),
            0);
  return Image(made);
}

// A RAW file as a camera writes one, in the TIFF layout that DNG, CR2, NEF and ARW share: the sensor data
// (all black here) and beside it a JPEG preview (light on its left, dark on its right) of `preview` size.
void writeRaw(const std::filesystem::path& file, std::pair<int, int> preview, int orientation) {
  Image sensor = blank(300, 200, 1);
  const std::filesystem::path tiff = file.string() + ".tif";
  saveAs(sensor.get(), tiff);
  const std::filesystem::path jpeg = file.string() + ".preview.jpg";
  writeJpeg(jpeg, {preview.first, preview.second});
  auto image = Exiv2::ImageFactory::open(tiff.string(), false);
  image->readMetadata();
  Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(jpeg.string());
  if (orientation != 0) image->exifData()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
  image->writeMetadata();
  std::filesystem::rename(tiff, file);
  std::filesystem::remove(jpeg);
}

class PictureFormatsTest : public LibraryFixture {};

// RAW files are photos, those the type registry does not know included.
TEST_F(PictureFormatsTest, RawFileNamesArePhotos) {
  for (const char* name : {"IMG_0001.CR3", "a.cr2", "b.NEF", "c.arw", "d.dng", "e.raf", "f.orf", "g.rw2",
                           "h.srw", "i.3fr", "j.iiq", "k.pef"}) {
    EXPECT_TRUE(guessMimeType(name, [] { return std::string(); }).starts_with("image/")) << name;
  }
  EXPECT_EQ(guessMimeType("notes.txt", [] { return std::string("plain words"); }), "text/plain");
}

// The thumbnail of a RAW file is its preview turned upright, never its sensor data.
TEST_F(PictureFormatsTest, ARawFileShowsItsPreviewUpright) {
  struct Case {
    const char* file;
    std::pair<int, int> preview;
    int orientation;
    std::pair<int, int> size;
    double lightX, lightY, darkX, darkY;
  } cases[] = {
      {"plain.dng", {600, 400}, 0, {600, 400}, 0.05, 0.5, 0.95, 0.5},
      {"turned.CR2", {600, 400}, 6, {400, 600}, 0.5, 0.05, 0.5, 0.95},
      // A full-size preview is decoded smaller, as a camera JPEG is.
      {"large.nef", {3000, 2000}, 8, {480, 720}, 0.5, 0.95, 0.5, 0.05},
  };
  for (const auto& c : cases) {
    writeRaw(sandbox / c.file, c.preview, c.orientation);
    const auto jpeg = renderPicture(sandbox / c.file, MediaType::image, {480, ContentMode::aspectFill, 80});
    ASSERT_TRUE(jpeg) << c.file;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.file;
    EXPECT_GT(brightnessAt(*jpeg, c.lightX, c.lightY), 215) << c.file;
    EXPECT_LT(brightnessAt(*jpeg, c.darkX, c.darkY), 40) << c.file;
  }
}

TEST_F(PictureFormatsTest, ARawFileWithoutAPreviewHasNoThumbnail) {
  Image sensor = blank(300, 200, 1);
  saveAs(sensor.get(), sandbox / "bare.tif");
  std::filesystem::rename(sandbox / "bare.tif", sandbox / "bare.dng");
  writeFile(sandbox / "junk.cr3", std::string(5000, 'r'));
  for (const char* file : {"bare.dng", "junk.cr3"}) {
    EXPECT_FALSE(renderPicture(sandbox / file, MediaType::image, {480, ContentMode::aspectFill, 80})) << file;
  }
}

// A file named as RAW that holds something else (here a video, whole and cut short at every length up to
// its first kilobyte) has no thumbnail: its content is not read as that other format, whose reader aborts
// on some cut files instead of failing.
TEST_F(PictureFormatsTest, ARawNameOnAVideoGivesNoThumbnail) {
  const std::filesystem::path video = sandbox / "clip.mkv";
  ASSERT_TRUE(writeVideo(video, {}));
  const std::string bytes = readAll(video);
  ASSERT_GT(bytes.size(), 1024u);
  const std::filesystem::path named = sandbox / "clip.dng";
  std::vector<std::size_t> lengths = {bytes.size()};
  for (std::size_t cut = 1; cut <= 1024; ++cut) lengths.push_back(cut);
  for (const std::size_t length : lengths) {
    writeFile(named, std::string_view(bytes).substr(0, length));
    ASSERT_FALSE(renderPicture(named, MediaType::image, {480, ContentMode::aspectFill, 80})) << length;
  }
}

// JPEG keeps no transparency: what is transparent comes out white, in every format that has it.
TEST_F(PictureFormatsTest, TransparentAreasComeOutWhite) {
  Image clear = blank(300, 200, 4);
  Image clearGrey = blank(300, 200, 2);
  struct Case {
    const char* file;
    VipsImage* image;
  } cases[] = {{"clear.png", clear.get()},
               {"clear grey.png", clearGrey.get()},
               {"clear.webp", clear.get()},
               {"clear.gif", clear.get()}};
  for (const auto& c : cases) {
    saveAs(c.image, sandbox / c.file);
    const auto jpeg = renderPicture(sandbox / c.file, MediaType::image, {480, ContentMode::aspectFill, 80});
    ASSERT_TRUE(jpeg) << c.file;
    EXPECT_EQ(pictureSize(*jpeg), std::pair(300, 200)) << c.file;
    for (const double x : {0.1, 0.5, 0.9}) EXPECT_GT(brightnessAt(*jpeg, x, 0.5), 245) << c.file << " " << x;
  }
  // What is opaque stays as it was: the pattern has no alpha and keeps its dark side.
  writePng(sandbox / "opaque.png", 300, 200);
  const auto opaque =
      renderPicture(sandbox / "opaque.png", MediaType::image, {480, ContentMode::aspectFill, 80});
  ASSERT_TRUE(opaque);
  EXPECT_LT(brightnessAt(*opaque, 0.95, 0.5), 40);
}

// A JPEG cut off in the middle of its picture data still gives a thumbnail of the full size, drawn as far as
// it decodes, baseline or progressive, decoded whole or smaller.
TEST_F(PictureFormatsTest, ACutOffJpegIsDrawnAsFarAsItDecodes) {
  writeJpeg(sandbox / "whole.jpg", {1600, 1200});
  Image whole(vips_image_new_from_file((sandbox / "whole.jpg").c_str(), nullptr));
  ASSERT_TRUE(whole);
  saveAs(whole.get(), sandbox / "progressive.jpg[interlace]");
  struct Case {
    const char* from;
    double keep;
    PictureRequest request;
    std::pair<int, int> size;
  } cases[] = {
      {"whole.jpg", 0.6, {480, ContentMode::aspectFill, 80}, {640, 480}},
      {"whole.jpg", 0.6, {2400, ContentMode::aspectFit, 85}, {1600, 1200}},
      {"progressive.jpg", 0.6, {480, ContentMode::aspectFill, 80}, {640, 480}},
      {"progressive.jpg", 0.6, {2400, ContentMode::aspectFit, 85}, {1600, 1200}},
  };
  for (const auto& c : cases) {
    const std::string bytes = readAll(sandbox / c.from);
    writeFile(sandbox / "cut.jpg", bytes.substr(0, static_cast<std::size_t>(bytes.size() * c.keep)));
    const auto jpeg = renderPicture(sandbox / "cut.jpg", MediaType::image, c.request);
    ASSERT_TRUE(jpeg) << c.from << " " << c.request.side;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.from << " " << c.request.side;
    // The top rows decoded before the cut: light on the left, dark on the right.
    EXPECT_GT(brightnessAt(*jpeg, 0.05, 0.05), 180) << c.from << " " << c.request.side;
    EXPECT_LT(brightnessAt(*jpeg, 0.95, 0.05), 70) << c.from << " " << c.request.side;
  }
  // Garbage over part of the picture data, as a bad sector leaves it, does not cost the rest.
  for (const char* from : {"whole.jpg", "progressive.jpg"}) {
    std::string bytes = readAll(sandbox / from);
    std::fill(bytes.begin() + static_cast<long>(bytes.size() / 2),
              bytes.begin() + static_cast<long>(bytes.size() * 11 / 20), 'Z');
    writeFile(sandbox / "damaged.jpg", bytes);
    const auto jpeg =
        renderPicture(sandbox / "damaged.jpg", MediaType::image, {480, ContentMode::aspectFill, 80});
    ASSERT_TRUE(jpeg) << from;
    EXPECT_EQ(pictureSize(*jpeg), std::pair(640, 480)) << from;
    EXPECT_GT(brightnessAt(*jpeg, 0.05, 0.05), 180) << from;
  }
}

}  // namespace
}  // namespace lumisafe::testing
