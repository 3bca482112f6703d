#pragma once

#include "backup/photo_library.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumisafe {

// What decoding one picture may hold in memory at once.
constexpr std::uint64_t kMostPictureMemory = std::uint64_t{512} << 20;

// A JPEG of an image file (EXIF orientation applied, shrunk while loading) or of a representative frame of a
// video file. Fill covers the square without cropping (the shorter side gets the target size); fit stays
// inside it. Pictures are never enlarged. A camera RAW file gives its largest JPEG preview; transparent areas
// come out white; a damaged JPEG gives as much as decodes. None for a picture whose decoding would hold more
// than `memoryBound` bytes at once, judged from its header before any of it is decoded.
std::optional<std::string> renderPicture(const std::filesystem::path& file, MediaType mediaType,
                                         const PictureRequest& request,
                                         std::uint64_t memoryBound = kMostPictureMemory);

// Pictures of one file for each request, from one decode: the first is made as renderPicture makes it, and
// each later one no larger than it (same mode, no larger side) is made from that picture.
std::vector<std::optional<std::string>> renderPictures(const std::filesystem::path& file, MediaType mediaType,
                                                       std::span<const PictureRequest> requests,
                                                       std::uint64_t memoryBound = kMostPictureMemory);

}  // namespace lumisafe
