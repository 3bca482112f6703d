#pragma once

#include <cstddef>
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
  int clockwise = 0;              // 0, 90, 180 or 270: how far the picture must turn to stand upright
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, row after row with nothing between
};

// The size to scale a picture to, given its upright display size.
using FrameSize = std::function<std::pair<int, int>(int width, int height)>;

// How the scaler's output lies in memory. FFmpeg's converters write whole vector registers, so a row runs on
// past the picture's width into room that has to be there (up to 24 bytes past a packed-RGB row whose width
// is not a multiple of 16): each row gets that room and starts at a multiple of 64 bytes.
struct ScalerLayout {
  int stride = 0;         // bytes from one row to the next
  std::size_t bytes = 0;  // the whole buffer, a multiple of 64
};
ScalerLayout scalerLayout(int width, int height);

// Memory for the scaler to write into: at least `bytes` bytes at an address that is a multiple of 64, kept
// until representativeFrame returns; null when there is none.
using ScalerMemory = std::function<std::uint8_t*(std::size_t bytes)>;

// A representative frame: the key frame at or before one second in, or halfway through a shorter video,
// scaled straight to the size asked for (a full-size copy of a 4K frame would cost tens of megabytes). The
// scaler writes into memory of its own, or into `memory` when given.
std::optional<VideoFrame> representativeFrame(const std::filesystem::path& file, const FrameSize& size,
                                              const ScalerMemory& memory = {});

}  // namespace lumisafe
