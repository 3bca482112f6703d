#include "picture_renderer.hpp"

#include "common/glib_handles.hpp"
#include "media_libraries.hpp"
#include "raw_formats.hpp"
#include "raw_preview.hpp"
#include "video_frame.hpp"

#include <vips/vips.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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

struct UnrefArea {
  void operator()(VipsArrayDouble* array) const { vips_area_unref(VIPS_AREA(array)); }
};
using DoubleArray = std::unique_ptr<VipsArrayDouble, UnrefArea>;

// JPEG keeps no transparency: what a page behind the picture would show through is drawn as white.
Image onWhite(VipsImage* image) {
  const VipsInterpretation colours = vips_image_get_interpretation(image);
  const double white =
      colours == VIPS_INTERPRETATION_RGB16 || colours == VIPS_INTERPRETATION_GREY16 ? 65535.0 : 255.0;
  const DoubleArray background(vips_array_double_newv(1, white));
  VipsImage* flat = nullptr;
  if (vips_flatten(image, &flat, "background", background.get(), "max_alpha", white, nullptr) != 0) {
    vips_error_clear();
    return {};
  }
  return Image(flat);
}

std::optional<std::string> jpeg(VipsImage* image, int quality) {
  Image flat;
  if (vips_image_hasalpha(image)) {
    flat = onWhite(image);
    if (!flat) return std::nullopt;
    image = flat.get();
  }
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

// Takes ownership of what a libvips call made; none when it failed.
Image takeMade(int status, VipsImage** made) {
  if (status != 0) {
    vips_error_clear();
    return {};
  }
  return Image(*made);
}

// The largest of the scales libjpeg decodes at (1/2, 1/4, 1/8) that still leaves the picture at least as
// large as the thumbnail made of it; 1 when none does.
int jpegShrink(int width, int height, const PictureRequest& request) {
  const auto [fittedWidth, fittedHeight] = fittedSize(width, height, request);
  for (const int shrink : {8, 4, 2}) {
    if (width / shrink >= fittedWidth && height / shrink >= fittedHeight) return shrink;
  }
  return 1;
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

// A copy in memory of its own, whatever the picture reads from: unlike libvips' copy to memory, which hands
// back a picture already in memory as it is, frames and buffers that go away included.
Image inMemory(VipsImage* image) {
  Image held(vips_image_new_memory());
  if (!held || vips_image_write(image, held.get()) != 0) {
    vips_error_clear();
    return {};
  }
  return held;
}

// Where a picture's bytes are: a file libvips opens, or the JPEG preview of a camera RAW file.
struct Source {
  const std::filesystem::path& file;
  const RawPreview* preview = nullptr;
};

// A preview is turned as the RAW file around it says, whatever tag the preview itself may carry.
Image turnedAsSaid(Image image, const Source& source) {
  if (!image || !source.preview) return image;
  VipsImage* copy = nullptr;
  if (vips_copy(image.get(), &copy, nullptr) != 0) {
    vips_error_clear();
    return {};
  }
  vips_image_set_int(copy, VIPS_META_ORIENTATION, source.preview->orientation);
  return Image(copy);
}

// Opening reads the header only, which gives the size and the loader without decoding.
Image openHeader(const Source& source) {
  VipsImage* opened = source.preview ? vips_image_new_from_buffer(source.preview->jpeg.data(),
                                                                  source.preview->jpeg.size(), "", nullptr)
                                     : vips_image_new_from_file(source.file.c_str(), nullptr);
  if (!opened) vips_error_clear();
  return turnedAsSaid(Image(opened), source);
}

// A damaged JPEG gives what decodes before the damage, as common viewers draw it: libjpeg's complaints are
// warnings unless asked otherwise, and the rest of the picture comes out grey.
Image loadJpeg(const Source& source, int shrink) {
  VipsImage* loaded = nullptr;
  const int status =
      source.preview ? vips_jpegload_buffer(const_cast<char*>(source.preview->jpeg.data()),
                                            source.preview->jpeg.size(), &loaded, "shrink", shrink, "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_NONE, nullptr)
                     : vips_jpegload(source.file.c_str(), &loaded, "shrink", shrink, "access",
                                     VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_NONE, nullptr);
  if (status != 0) {
    vips_error_clear();
    return {};
  }
  return turnedAsSaid(Image(loaded), source);
}

std::string_view loaderOf(VipsImage* image) {
  const char* loader = nullptr;
  if (vips_image_get_typeof(image, VIPS_META_LOADER) == 0 ||
      vips_image_get_string(image, VIPS_META_LOADER, &loader) != 0 || !loader)
    return {};
  return loader;
}

bool hasInt(VipsImage* image, const char* name, int value) {
  int found = 0;
  return vips_image_get_typeof(image, name) != 0 && vips_image_get_int(image, name, &found) == 0 &&
         found == value;
}

// Samples per pixel a JPEG stores, its colours at their own resolution: 4:2:0 keeps one quarter of each of
// its two colour planes.
double jpegSamplesPerPixel(VipsImage* image) {
  const int bands = vips_image_get_bands(image);
  const char* subsampling = nullptr;
  if (bands != 3 || vips_image_get_typeof(image, "jpeg-chroma-subsample") == 0 ||
      vips_image_get_string(image, "jpeg-chroma-subsample", &subsampling) != 0 || !subsampling)
    return bands;
  const std::string_view named(subsampling);
  if (named == "4:2:0") return 1.5;
  if (named == "4:2:2" || named == "4:4:0") return 2;
  if (named == "4:1:1") return 1.5;
  return bands;
}

// The most a decoder holds at once to load the picture shrunk by `shrink`, from what its header says, for a
// thumbnail of `fitted` pixels. A baseline JPEG, a TIFF and a PNG that is not interlaced are decoded a band
// of rows at a time, whatever their size; a progressive JPEG keeps every coefficient of the whole picture,
// two bytes each, however small it is decoded; WebP decodes straight to the thumbnail's size; other formats
// are decoded whole.
std::uint64_t decodingCost(VipsImage* header, int shrink, std::pair<int, int> fitted) {
  const std::string_view loader = loaderOf(header);
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(header));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(header));
  const auto sample = static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(header)));
  const auto bands = static_cast<std::uint64_t>(vips_image_get_bands(header));
  const std::uint64_t row = width * bands * sample;
  const bool interlaced = hasInt(header, "interlaced", 1);
  if (loader.starts_with("jpegload")) {
    if (interlaced) {
      const double coefficients = static_cast<double>(width * height) * jpegSamplesPerPixel(header);
      return static_cast<std::uint64_t>(coefficients * 2);
    }
    return row / static_cast<std::uint64_t>(shrink) * 64;
  }
  if (loader.starts_with("tiffload") || (loader.starts_with("pngload") && !interlaced)) return row * 64;
  if (loader.starts_with("webpload")) {
    return static_cast<std::uint64_t>(fitted.first) * static_cast<std::uint64_t>(fitted.second) * bands *
           sample;
  }
  return row * height;
}

Image renderFrom(const Source& source, const PictureRequest& request, std::uint64_t memoryBound) {
  Image header = openHeader(source);
  if (!header) return {};
  int width = vips_image_get_width(header.get());
  int height = vips_image_get_height(header.get());
  if (vips_image_get_orientation_swap(header.get())) std::swap(width, height);
  const bool isJpeg = loaderOf(header.get()).starts_with("jpegload");
  const int shrink = isJpeg ? jpegShrink(width, height, request) : 1;
  // Beyond the bound the computer would be short of memory for everything else: no thumbnail is better.
  if (decodingCost(header.get(), shrink, fittedSize(width, height, request)) > memoryBound) return {};
  header.reset();
  const auto [boxWidth, boxHeight] = box(width, height, request);
  VipsImage* made = nullptr;
  if (shrink == 1 && !source.preview) {
    return takeMade(vips_thumbnail(source.file.c_str(), &made, boxWidth, "height", boxHeight, "size",
                                   VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_NONE, nullptr),
                    &made);
  }
  // libvips' own thumbnail decodes a JPEG at a smaller scale only when a resize by two or more is left after
  // it, so a camera picture would be decoded whole for a 480-pixel thumbnail. Decoding at the scale chosen
  // here costs a fraction of that and leaves a small resize. The header named the loader, so the file goes
  // straight to it rather than through every loader's test again.
  Image shrunk = loadJpeg(source, shrink);
  if (!shrunk) return {};
  if (isPlainColour(shrunk.get())) {
    const auto [fittedWidth, fittedHeight] = fittedSize(width, height, request);
    return takeMade(resizeAndTurn(shrunk.get(), &made, fittedWidth, fittedHeight), &made);
  }
  return takeMade(vips_thumbnail_image(shrunk.get(), &made, boxWidth, "height", boxHeight, "size",
                                       VIPS_SIZE_DOWN, nullptr),
                  &made);
}

Image renderImage(const std::filesystem::path& file, const PictureRequest& request,
                  std::uint64_t memoryBound) {
  if (!isRawPhotoName(file.filename().native())) return renderFrom(Source{file}, request, memoryBound);
  // Sensor data is not decoded: without a preview there is no thumbnail.
  const std::optional<RawPreview> preview = largestRawPreview(file);
  if (!preview) return {};
  // The preview's bytes go with this call: what is made is held in memory before they do.
  Image made = renderFrom(Source{file, &*preview}, request, memoryBound);
  return made ? inMemory(made.get()) : Image();
}

Image renderVideo(const std::filesystem::path& file, const PictureRequest& request) {
  std::optional<VideoFrame> frame = representativeFrame(
      file, [&request](int width, int height) { return fittedSize(width, height, request); });
  if (!frame) return {};
  // The frame comes scaled already; libvips only turns it upright and encodes it. It reads the frame's memory
  // in place, so every image made from it goes before the frame.
  Image picture(vips_image_new_from_memory(frame->rgb.data(), frame->rgb.size(), frame->width, frame->height,
                                           3, VIPS_FORMAT_UCHAR));
  if (!picture) {
    vips_error_clear();
    return {};
  }
  if (frame->clockwise != 0) {
    const VipsAngle angle = frame->clockwise == 90    ? VIPS_ANGLE_D90
                            : frame->clockwise == 180 ? VIPS_ANGLE_D180
                                                      : VIPS_ANGLE_D270;
    VipsImage* turned = nullptr;
    if (vips_rot(picture.get(), &turned, angle, nullptr) != 0) {
      vips_error_clear();
      return {};
    }
    picture.reset(turned);
  }
  return inMemory(picture.get());
}

// Whether the picture made for `made` is as large as one for `smaller` or larger, so that `smaller` can be
// made from it.
bool covers(const PictureRequest& made, const PictureRequest& smaller) {
  return made.mode == smaller.mode && made.side >= smaller.side;
}

std::optional<std::string> derived(VipsImage* made, const PictureRequest& request) {
  const int width = vips_image_get_width(made);
  const int height = vips_image_get_height(made);
  const auto [fittedWidth, fittedHeight] = fittedSize(width, height, request);
  if (fittedWidth == width && fittedHeight == height) return jpeg(made, request.quality);
  VipsImage* out = nullptr;
  Image resized = takeMade(vips_resize(made, &out, static_cast<double>(fittedWidth) / width, "vscale",
                                       static_cast<double>(fittedHeight) / height, nullptr),
                           &out);
  return resized ? jpeg(resized.get(), request.quality) : std::nullopt;
}

}  // namespace

std::optional<std::string> renderPicture(const std::filesystem::path& file, MediaType mediaType,
                                         const PictureRequest& request, std::uint64_t memoryBound) {
  const std::vector<std::optional<std::string>> made =
      renderPictures(file, mediaType, {&request, 1}, memoryBound);
  return made.front();
}

std::vector<std::optional<std::string>> renderPictures(const std::filesystem::path& file, MediaType mediaType,
                                                       std::span<const PictureRequest> requests,
                                                       std::uint64_t memoryBound) {
  initMediaLibraries();
  std::vector<std::optional<std::string>> pictures(requests.size());
  if (requests.empty()) return pictures;
  const PictureRequest& first = requests.front();
  Image made =
      mediaType == MediaType::video ? renderVideo(file, first) : renderImage(file, first, memoryBound);
  if (!made) return pictures;
  // Every picture made from the first is read again: it is held, small as it is, rather than decoded again.
  if (requests.size() > 1 && !(made = inMemory(made.get()))) return pictures;
  pictures.front() = jpeg(made.get(), first.quality);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    pictures[i] = covers(first, requests[i]) ? derived(made.get(), requests[i])
                                             : renderPicture(file, mediaType, requests[i], memoryBound);
  }
  return pictures;
}

}  // namespace lumisafe
