#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// The JPEG preview a camera put into a RAW file, and how the file says the picture is turned (EXIF
// orientation 1 to 8): previews are stored the way the sensor saw the scene, like the RAW data.
struct RawPreview {
  std::string jpeg;
  int orientation = 1;
};

// The largest JPEG preview in the file, or none (no preview, or no file exiv2 can read). Only the file's
// metadata and the preview's bytes are read, never the sensor data.
std::optional<RawPreview> largestRawPreview(const std::filesystem::path& file);

}  // namespace lumisafe
