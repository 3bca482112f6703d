#pragma once

#include <optional>
#include <string_view>

namespace lumisafe {

// Camera RAW formats (CR3, NEF, DNG...), known by their file names. Their picture is the JPEG preview the
// camera put in the file: decoding the sensor data itself would take seconds and far more memory.

// The MIME type of a RAW file's name: shared-mime-info's where it has one, else one named in the same way.
// None for any other name.
std::optional<std::string_view> rawPhotoType(std::string_view fileName);

inline bool isRawPhotoName(std::string_view fileName) {
  return rawPhotoType(fileName).has_value();
}

}  // namespace lumisafe
