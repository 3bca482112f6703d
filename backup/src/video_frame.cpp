#include "video_frame.hpp"

#include "media_libraries.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumisafe {
namespace {

struct FormatClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// A damaged video must not be read to its end in search of a picture.
constexpr int kMostPackets = 600;
constexpr int kRowAlignment = 64;
// Room past the end of every row for the converters' widest store.
constexpr int kRowSlack = 64;
// No picture asked of a frame is larger; it keeps the layout's arithmetic far from overflowing.
constexpr int kLargestSide = 1 << 14;

int clockwiseTurn(const AVStream* stream) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  const double angle = -av_display_rotation_get(matrix);  // counter-clockwise in the matrix
  if (std::isnan(angle)) return 0;
  const long quarter = std::lround(angle / 90.0);
  return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

struct MemoryFree {
  void operator()(std::uint8_t* memory) const { std::free(memory); }
};

std::optional<VideoFrame> toRgb(const AVFrame& frame, AVRational aspect, int clockwise, const FrameSize& size,
                                const ScalerMemory& memory) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  int displayWidth = frame.width;
  if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
    displayWidth = std::max(1, static_cast<int>(std::lround(frame.width * av_q2d(aspect))));
  }
  const bool sideways = clockwise == 90 || clockwise == 270;
  auto [width, height] = sideways ? size(frame.height, displayWidth) : size(displayWidth, frame.height);
  if (sideways) std::swap(width, height);
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return std::nullopt;
  std::unique_ptr<SwsContext, ScaleFree> scale(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale) return std::nullopt;

  const ScalerLayout layout = scalerLayout(width, height);
  std::unique_ptr<std::uint8_t, MemoryFree> own;
  std::uint8_t* target = nullptr;
  if (memory) {
    target = memory(layout.bytes);
  } else {
    own.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, layout.bytes)));
    target = own.get();
  }
  if (!target || reinterpret_cast<std::uintptr_t>(target) % kRowAlignment != 0) return std::nullopt;
  uint8_t* planes[4] = {target, nullptr, nullptr, nullptr};
  int strides[4] = {layout.stride, 0, 0, 0};
  if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != height)
    return std::nullopt;

  VideoFrame picture;
  picture.width = width;
  picture.height = height;
  picture.clockwise = clockwise;
  const auto row = static_cast<std::size_t>(width) * 3;
  picture.rgb.resize(row * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(picture.rgb.data() + row * y, target + static_cast<std::size_t>(layout.stride) * y, row);
  }
  return picture;
}

}  // namespace

ScalerLayout scalerLayout(int width, int height) {
  const int stride = (width * 3 + kRowSlack + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  return {stride, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)};
}

std::optional<VideoFrame> representativeFrame(const std::filesystem::path& file, const FrameSize& size,
                                              const ScalerMemory& memory) {
  initMediaLibraries();
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) != 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, FormatClose> format(opened);
  const AVCodec* decoder = nullptr;
  int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  // Most containers describe their streams in the header; reading packets to learn more costs decoding some.
  if (index < 0 || format->streams[index]->codecpar->width <= 0 ||
      format->streams[index]->codecpar->format < 0) {
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
    index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  }
  if (index < 0 || !decoder) return std::nullopt;
  AVStream* stream = format->streams[index];

  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return std::nullopt;
  codec->thread_count = 1;  // one frame wants no helpers, whose buffers would only add to the peak
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return std::nullopt;

  // One second in, or halfway through a shorter video. Seeking lands on the key frame at or before that
  // moment, which is shown as it is: decoding on to the exact moment costs a frame for every frame between.
  double seconds = 0;
  if (format->duration > 0) seconds = std::min(1.0, format->duration / static_cast<double>(AV_TIME_BASE) / 2);
  const int64_t target =
      av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
  if (target > 0 && av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
    avcodec_flush_buffers(codec.get());
  }

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;
  bool have = false;
  bool ended = false;
  for (int packets = 0; !have && !ended && packets < kMostPackets; ++packets) {
    if (av_read_frame(format.get(), packet.get()) < 0) {
      ended = true;
      avcodec_send_packet(codec.get(), nullptr);  // flush what the decoder holds back
    } else {
      const bool ours = packet->stream_index == index;
      if (ours) avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
      if (!ours) continue;
    }
    have = avcodec_receive_frame(codec.get(), frame.get()) == 0;
  }
  if (!have) return std::nullopt;
  return toRgb(*frame, av_guess_sample_aspect_ratio(format.get(), stream, frame.get()), clockwiseTurn(stream),
               size, memory);
}

}  // namespace lumisafe
