#include "picture_renderer.hpp"

#include "common/glib_handles.hpp"
#include "media_libraries.hpp"
#include "video_frame.hpp"

#include <vips/vips.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

namespace lumisafe {
namespace {

using Image = GObjectPtr<VipsImage>;

// The box handed to libvips' fit-inside thumbnail: for fill, the shorter side of the upright picture gets the
// target size and the longer one is unbounded.
std::pair<int, int> box(int width, int height, const PictureRequest& request) {
  const int side = std::max(1, request.side);
  if (request.mode == ContentMode::aspectFit) return {side, side};
  return width <= height ? std::pair{side, VIPS_MAX_COORD} : std::pair{VIPS_MAX_COORD, side};
}

// The size libvips' thumbnail gives a picture of this upright size: fill brings the shorter side to the
// target, fit the longer one; nothing is enlarged.
std::pair<int, int> fittedSize(int width, int height, const PictureRequest& request) {
  const double side = std::max(1, request.side);
  const double scale = request.mode == ContentMode::aspectFill ? side / std::min(width, height)
                                                               : side / std::max(width, height);
  if (scale >= 1) return {width, height};
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

std::optional<std::string> jpeg(VipsImage* image, int quality) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", std::clamp(quality, 1, 100), "strip", TRUE,
                           nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<void, decltype(&g_free)> owned(buffer, g_free);
  return std::string(static_cast<const char*>(buffer), length);
}

// Encodes what a libvips thumbnail call made, taking ownership of it.
std::optional<std::string> encodeMade(int status, VipsImage** made, int quality) {
  if (status != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  Image thumbnail(*made);
  return jpeg(thumbnail.get(), quality);
}

// The largest of the scales libjpeg decodes at (1/2, 1/4, 1/8) that still leaves the picture at least as large
// as the thumbnail made of it; 1 when none does.
int jpegShrink(int width, int height, const PictureRequest& request) {
  const auto [fittedWidth, fittedHeight] = fittedSize(width, height, request);
  for (const int shrink : {8, 4, 2}) {
    if (width / shrink >= fittedWidth && height / shrink >= fittedHeight) return shrink;
  }
  return 1;
}

bool isJpeg(VipsImage* image) {
  const char* loader = nullptr;
  return vips_image_get_typeof(image, VIPS_META_LOADER) != 0 &&
         vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0 && loader &&
         std::string_view(loader) == "jpegload";
}

// Eight-bit grey or sRGB, the colours of nearly every camera JPEG: nothing to convert before it is encoded.
bool isPlainColour(VipsImage* image) {
  const VipsInterpretation colours = vips_image_get_interpretation(image);
  return vips_image_get_format(image) == VIPS_FORMAT_UCHAR &&
         (colours == VIPS_INTERPRETATION_sRGB || colours == VIPS_INTERPRETATION_B_W);
}

// A picture of plain colours brought to its upright size and turned upright. libvips' thumbnail of an image
// takes about a fifth more time for the same resize, in steps only colours that need converting gain from.
// The last resize is a small one after the decoder has halved the picture or more, and a cubic filter does
// it in three quarters of the time of the default three-lobe one, with no difference a thumbnail shows.
int resizeAndTurn(VipsImage* image, VipsImage** made, int uprightWidth, int uprightHeight) {
  const bool swapped = vips_image_get_orientation_swap(image);
  const int width = swapped ? uprightHeight : uprightWidth;
  const int height = swapped ? uprightWidth : uprightHeight;
  const int fromWidth = vips_image_get_width(image);
  const int fromHeight = vips_image_get_height(image);
  Image resized;
  if (width == fromWidth && height == fromHeight) {
    g_object_ref(image);
    resized.reset(image);
  } else {
    VipsImage* out = nullptr;
    if (vips_resize(image, &out, static_cast<double>(width) / fromWidth, "vscale",
                    static_cast<double>(height) / fromHeight, "kernel", VIPS_KERNEL_CUBIC, nullptr) != 0)
      return -1;
    resized.reset(out);
  }
  if (vips_image_get_orientation(image) > 1) {
    // Turning reads the picture out of order, which the decoder's single pass cannot serve: the small result
    // is held in memory first.
    Image held(vips_image_copy_memory(resized.get()));
    if (!held) return -1;
    resized = std::move(held);
  }
  return vips_autorot(resized.get(), made, nullptr);
}

std::optional<std::string> renderImage(const std::filesystem::path& file, const PictureRequest& request) {
  // Opening reads the header only, which gives the upright size without decoding.
  Image header(vips_image_new_from_file(file.c_str(), nullptr));
  if (!header) {
    vips_error_clear();
    return std::nullopt;
  }
  int width = vips_image_get_width(header.get());
  int height = vips_image_get_height(header.get());
  if (vips_image_get_orientation_swap(header.get())) std::swap(width, height);
  const int shrink = isJpeg(header.get()) ? jpegShrink(width, height, request) : 1;
  header.reset();
  const auto [boxWidth, boxHeight] = box(width, height, request);
  VipsImage* made = nullptr;
  if (shrink == 1) {
    return encodeMade(
        vips_thumbnail(file.c_str(), &made, boxWidth, "height", boxHeight, "size", VIPS_SIZE_DOWN, nullptr),
        &made, request.quality);
  }
  // libvips' own thumbnail decodes a JPEG at a smaller scale only when a resize by two or more is left after
  // it, so a camera picture would be decoded whole for a 480-pixel thumbnail. Decoding at the scale chosen
  // here costs a fraction of that and leaves a small resize. The header named the loader, so the file goes
  // straight to it rather than through every loader's test again.
  VipsImage* loaded = nullptr;
  if (vips_jpegload(file.c_str(), &loaded, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) !=
      0) {
    vips_error_clear();
    return std::nullopt;
  }
  Image shrunk(loaded);
  if (isPlainColour(shrunk.get())) {
    const auto [fittedWidth, fittedHeight] = fittedSize(width, height, request);
    return encodeMade(resizeAndTurn(shrunk.get(), &made, fittedWidth, fittedHeight), &made, request.quality);
  }
  return encodeMade(
      vips_thumbnail_image(shrunk.get(), &made, boxWidth, "height", boxHeight, "size", VIPS_SIZE_DOWN, nullptr),
      &made, request.quality);
}

std::optional<std::string> renderVideo(const std::filesystem::path& file, const PictureRequest& request) {
  std::optional<VideoFrame> frame = representativeFrame(
      file, [&request](int width, int height) { return fittedSize(width, height, request); });
  if (!frame) return std::nullopt;
  // The frame comes scaled already; libvips only turns it upright and encodes it. It reads the frame's memory
  // in place, so every image made from it goes before the frame.
  Image picture(vips_image_new_from_memory(frame->rgb.data(), frame->rgb.size(), frame->width, frame->height,
                                           3, VIPS_FORMAT_UCHAR));
  if (!picture) {
    vips_error_clear();
    return std::nullopt;
  }
  if (frame->clockwise != 0) {
    const VipsAngle angle = frame->clockwise == 90    ? VIPS_ANGLE_D90
                            : frame->clockwise == 180 ? VIPS_ANGLE_D180
                                                      : VIPS_ANGLE_D270;
    VipsImage* turned = nullptr;
    if (vips_rot(picture.get(), &turned, angle, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
    picture.reset(turned);
  }
  return jpeg(picture.get(), request.quality);
}

}  // namespace

std::optional<std::string> renderPicture(const std::filesystem::path& file, MediaType mediaType,
                                         const PictureRequest& request) {
  initMediaLibraries();
  return mediaType == MediaType::video ? renderVideo(file, request) : renderImage(file, request);
}

}  // namespace lumisafe
