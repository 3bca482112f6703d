#include "video_frame.hpp"
#include "picture_renderer.hpp"
#include "support/media_fixtures.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

namespace lumisafe::testing {
namespace {

// Memory that ends exactly where a page no one may touch begins: a write past its end faults at once,
// where FFmpeg's own code (not built with the sanitizers) would otherwise corrupt the heap unseen.
class GuardedMemory {
 public:
  GuardedMemory() = default;
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;
  ~GuardedMemory() {
    if (mapping_ != MAP_FAILED) ::munmap(mapping_, length_);
  }

  std::uint8_t* take(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (bytes + page - 1) / page;
    length_ = (pages + 1) * page;
    mapping_ = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) return nullptr;
    auto* guard = static_cast<std::uint8_t*>(mapping_) + pages * page;
    if (::mprotect(guard, page, PROT_NONE) != 0) return nullptr;
    taken_ = bytes;
    return guard - bytes;
  }
  std::size_t taken() const { return taken_; }

 private:
  void* mapping_ = MAP_FAILED;
  std::size_t length_ = 0;
  std::size_t taken_ = 0;
};

struct VideoCase {
  const char* file;
  VideoSpec spec;
  PictureRequest request;
  std::pair<int, int> size;  // of the frame, and of the picture made of it
};

// Small phone videos, odd sizes and the pixel formats phones record in. Frames no larger than the picture
// asked for are converted without scaling, where the converter's wide stores overran a buffer of exactly
// width * height * 3 bytes.
const VideoCase kVideoCases[] = {
    {"portrait.mp4", {216, 384}, {480, ContentMode::aspectFill, 80}, {216, 384}},
    {"phone.mp4", {360, 640}, {480, ContentMode::aspectFill, 80}, {360, 640}},
    {"four by three.mp4", {360, 480}, {480, ContentMode::aspectFill, 80}, {360, 480}},
    {"narrow.mp4", {270, 480}, {480, ContentMode::aspectFill, 80}, {270, 480}},
    {"small.mp4", {200, 300}, {360, ContentMode::aspectFill, 85}, {200, 300}},
    {"odd.mkv", {33, 17, "ffv1"}, {480, ContentMode::aspectFill, 80}, {33, 17}},
    {"odd full colour.mp4", {35, 19, "libx264", "yuv444p"}, {480, ContentMode::aspectFill, 80}, {35, 19}},
    {"one pixel.mkv", {1, 1, "ffv1", "yuv444p"}, {480, ContentMode::aspectFill, 80}, {1, 1}},
    {"one pixel.mp4", {1, 1, "libx264", "yuv444p"}, {480, ContentMode::aspectFill, 80}, {1, 1}},
    {"four two two.mp4", {360, 640, "libx264", "yuv422p"}, {480, ContentMode::aspectFill, 80}, {360, 640}},
    {"four two two ten bits.mp4",
     {270, 480, "libx264", "yuv422p10le"},
     {480, ContentMode::aspectFill, 80},
     {270, 480}},
    {"hevc.mp4", {216, 384, "libx265"}, {480, ContentMode::aspectFill, 80}, {216, 384}},
    {"hevc ten bits.mp4",
     {216, 384, "libx265", "yuv420p10le"},
     {480, ContentMode::aspectFill, 80},
     {216, 384}},
    {"hevc odd ten bits.mp4",
     {200, 300, "libx265", "yuv420p10le"},
     {360, ContentMode::aspectFill, 85},
     {200, 300}},
    // Scaled, to an odd width and to an odd height.
    {"wide.mp4", {1280, 720}, {480, ContentMode::aspectFill, 80}, {853, 480}},
    {"fit.mp4", {1000, 562}, {360, ContentMode::aspectFit, 85}, {360, 202}},
    {"hevc scaled.mp4",
     {1280, 720, "libx265", "yuv420p10le"},
     {360, ContentMode::aspectFill, 85},
     {640, 360}},
};

// Every pixel of a frame of one colour has that colour: rows copied from the wrong place, or room past a row
// taken for picture, would show.
bool allOneColour(const VideoFrame& frame, int red, int green, int blue) {
  for (std::size_t i = 0; i + 2 < frame.rgb.size(); i += 3) {
    if (std::abs(frame.rgb[i] - red) > 8 || std::abs(frame.rgb[i + 1] - green) > 8 ||
        std::abs(frame.rgb[i + 2] - blue) > 8)
      return false;
  }
  return true;
}

class VideoFrameTest : public ::testing::Test {
 protected:
  // The size libvips' thumbnail would give, as the renderer asks: never enlarged.
  static FrameSize sizeFor(const PictureRequest& request) {
    return [request](int width, int height) {
      const double side = request.side;
      const double scale = request.mode == ContentMode::aspectFill ? side / std::min(width, height)
                                                                   : side / std::max(width, height);
      if (scale >= 1) return std::pair{width, height};
      return std::pair{std::max(1, static_cast<int>(std::lround(width * scale))),
                       std::max(1, static_cast<int>(std::lround(height * scale)))};
    };
  }

  Sandbox sandbox;
};

TEST_F(VideoFrameTest, SmallAndOddVideosConvertInsideTheirBuffer) {
  std::map<std::string, bool> encoders;
  for (const auto& c : kVideoCases) {
    if (!encoders.contains(c.spec.encoder)) encoders[c.spec.encoder] = canEncode(c.spec.encoder);
    if (!encoders[c.spec.encoder]) {
      std::printf("[ SKIPPED  ] %s: this ffmpeg has no %s encoder\n", c.file, c.spec.encoder.c_str());
      continue;
    }
    const auto file = sandbox / c.file;
    ASSERT_TRUE(writeVideo(file, c.spec)) << c.file;

    GuardedMemory guarded;
    const std::optional<VideoFrame> frame = representativeFrame(
        file, sizeFor(c.request), [&guarded](std::size_t bytes) { return guarded.take(bytes); });
    ASSERT_TRUE(frame) << c.file;
    EXPECT_EQ(guarded.taken(), scalerLayout(frame->width, frame->height).bytes) << c.file;
    EXPECT_EQ(std::pair(frame->width, frame->height), c.size) << c.file;
    ASSERT_EQ(frame->rgb.size(), static_cast<std::size_t>(frame->width) * frame->height * 3) << c.file;
    EXPECT_TRUE(allOneColour(*frame, 0x30, 0x80, 0xC0)) << c.file;

    // The frame's own memory gives the same picture, and so does the renderer.
    const std::optional<VideoFrame> again = representativeFrame(file, sizeFor(c.request));
    ASSERT_TRUE(again) << c.file;
    EXPECT_EQ(again->rgb, frame->rgb) << c.file;
    const std::optional<std::string> jpeg = renderPicture(file, MediaType::video, c.request);
    ASSERT_TRUE(jpeg) << c.file;
    EXPECT_EQ(pictureSize(*jpeg), c.size) << c.file;
  }
}

// Rows start at multiples of 64 bytes and have room past the picture for the widest store FFmpeg makes.
TEST(ScalerLayoutTest, EveryRowIsAlignedWithRoomPastIt) {
  for (const auto& [width, height] :
       {std::pair{1, 1}, {16, 2}, {33, 17}, {216, 384}, {853, 480}, {3840, 2160}}) {
    const ScalerLayout layout = scalerLayout(width, height);
    EXPECT_EQ(layout.stride % 64, 0) << width;
    EXPECT_GE(layout.stride, width * 3 + 64) << width;
    EXPECT_EQ(layout.bytes, static_cast<std::size_t>(layout.stride) * height) << width;
  }
}

TEST_F(VideoFrameTest, MemoryThatCannotBeHadGivesNoFrame) {
  ASSERT_TRUE(writeVideo(sandbox / "clip.mp4", {216, 384}));
  EXPECT_FALSE(representativeFrame(sandbox / "clip.mp4", sizeFor({}), [](std::size_t) { return nullptr; }));
}

}  // namespace
}  // namespace lumisafe::testing
