// A library file as the thumbnailer reads it, whatever a camera, a phone or a download put in it: as a
// picture, a camera RAW file and a video, since the type comes from the file's name and a name can say
// anything.

#include "fuzz_check.hpp"
#include "picture_renderer.hpp"

#include "common/files.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace lumisafe;
using fuzz::require;

namespace {

struct UnrefImage {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};

// A thumbnail is a JPEG that covers (fill) or fits in (fit) the square, never larger than its picture needs.
void checkThumbnail(const std::optional<std::string>& jpeg, const PictureRequest& request) {
  if (!jpeg) return;
  require(jpeg->starts_with("\xFF\xD8"), "a thumbnail that is no JPEG");
  std::unique_ptr<VipsImage, UnrefImage> image(
      vips_image_new_from_buffer(jpeg->data(), jpeg->size(), "", nullptr));
  require(image != nullptr, "a thumbnail that does not decode");
  const int width = vips_image_get_width(image.get());
  const int height = vips_image_get_height(image.get());
  const int measured =
      request.mode == ContentMode::aspectFill ? std::min(width, height) : std::max(width, height);
  require(width > 0 && height > 0 && measured <= request.side, "a thumbnail larger than asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::filesystem::path file = fuzz::scratchFolder() / "library-file";
  require(replaceFileAtomically(file, fuzz::text(data, size)), "cannot write the library file");
  const PictureRequest thumbnail{480, ContentMode::aspectFill, 80};
  const PictureRequest preview{64, ContentMode::aspectFit, 85};
  checkThumbnail(renderPicture(file, MediaType::image, thumbnail), thumbnail);
  checkThumbnail(renderPicture(file, MediaType::video, preview), preview);
  // Named as a camera RAW file, it is read for the preview it carries; and the hub's and the local thumbnail
  // are made together from one decode.
  const std::filesystem::path raw = fuzz::scratchFolder() / "library-file.dng";
  require(replaceFileAtomically(raw, fuzz::text(data, size)), "cannot write the library file");
  checkThumbnail(renderPicture(raw, MediaType::image, thumbnail), thumbnail);
  const PictureRequest both[] = {kHubThumbnail, kLocalThumbnail};
  const std::vector<std::optional<std::string>> made = renderPictures(file, MediaType::image, both);
  checkThumbnail(made[0], kHubThumbnail);
  checkThumbnail(made[1], kLocalThumbnail);
  vips_error_clear();
  return 0;
}
