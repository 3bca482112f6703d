#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumisafe {

// One decoded picture of a video, as packed 8-bit RGB at its display size.
struct VideoFrame {
  int width = 0;
  int height = 0;
  int clockwise = 0;  // 0, 90, 180 or 270: how far the picture must turn to stand upright
  std::vector<std::uint8_t> rgb;
};

// A representative frame: the key frame at or before one second in, or halfway through a shorter video.
std::optional<VideoFrame> representativeFrame(const std::filesystem::path& file);

}  // namespace lumisafe
