#include "raw_preview.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace lumisafe {
namespace {

// The layouts camera RAW files come in. Whatever else the content is (a video, a PSD, an EPS...), a file
// named as RAW is not handed to exiv2's reader for it: some of those readers abort the process on damaged
// input instead of throwing.
bool isRawLayout(int type) {
  namespace T = Exiv2::ImageType;
  for (const int raw : {T::tiff, T::cr2, T::crw, T::orf, T::raf, T::mrw, T::rw2, T::bmff}) {
    if (type == raw) return true;
  }
  return false;
}

int orientationOf(const Exiv2::ExifData& exif) {
  const auto found = Exiv2::orientation(exif);
  if (found == exif.end() || found->count() == 0) return 1;
  const long value = found->toLong();
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

}  // namespace

std::optional<RawPreview> largestRawPreview(const std::filesystem::path& file) {
  try {
    if (!isRawLayout(Exiv2::ImageFactory::getType(file.string()))) return std::nullopt;
    auto image = Exiv2::ImageFactory::open(file.string(), false);
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    Exiv2::PreviewManager previews(*image);
    const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
    const Exiv2::PreviewProperties* largest = nullptr;
    const auto rank = [](const Exiv2::PreviewProperties& preview) {
      return std::tuple(std::uint64_t{preview.width_} * preview.height_, preview.size_);
    };
    for (const Exiv2::PreviewProperties& preview : list) {
      if (preview.mimeType_ != "image/jpeg") continue;
      if (!largest || rank(preview) > rank(*largest)) largest = &preview;
    }
    if (!largest) return std::nullopt;
    const Exiv2::PreviewImage picture = previews.getPreviewImage(*largest);
    if (picture.size() == 0) return std::nullopt;
    return RawPreview{std::string(reinterpret_cast<const char*>(picture.pData()), picture.size()),
                      orientationOf(image->exifData())};
  } catch (...) {  // exiv2 throws for files it cannot open or make sense of
    return std::nullopt;
  }
}

}  // namespace lumisafe
