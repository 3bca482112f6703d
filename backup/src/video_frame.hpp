#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lumisafe {

// One decoded picture of a video, as packed 8-bit RGB, as stored: it still has to turn to stand upright.
struct VideoFrame {
  int width = 0;
  int height = 0;
  int clockwise = 0;  // 0, 90, 180 or 270: how far the picture must turn to stand upright
  std::vector<std::uint8_t> rgb;
};

// The size to scale a picture to, given its upright display size.
using FrameSize = std::function<std::pair<int, int>(int width, int height)>;

// A representative frame: the key frame at or before one second in, or halfway through a shorter video,
// scaled straight to the size asked for (a full-size copy of a 4K frame would cost tens of megabytes).
std::optional<VideoFrame> representativeFrame(const std::filesystem::path& file, const FrameSize& size);

}  // namespace lumisafe
