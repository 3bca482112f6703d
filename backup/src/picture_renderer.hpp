#pragma once

#include "backup/photo_library.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// A JPEG of an image file (EXIF orientation applied, shrunk while loading) or of a representative frame of a
// video file. Fill covers the square without cropping (the shorter side gets the target size); fit stays
// inside it. Pictures are never enlarged.
std::optional<std::string> renderPicture(const std::filesystem::path& file, MediaType mediaType,
                                         const PictureRequest& request);

}  // namespace lumisafe
