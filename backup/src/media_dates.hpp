#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// When a picture was taken, in nanoseconds since 1970: EXIF DateTimeOriginal (with OffsetTimeOriginal and
// SubSecTimeOriginal when present; without an offset, in the local time zone). None when the file has none.
std::optional<std::int64_t> imageCreationTime(const std::filesystem::path& file);

// When a video was recorded: the container's creation_time. None when it has none.
std::optional<std::int64_t> videoCreationTime(const std::filesystem::path& file);

// Parses EXIF's "YYYY:MM:DD HH:MM:SS" with an optional "+HH:MM" offset and sub-second digits.
std::optional<std::int64_t> parseExifDate(const std::string& dateTime, const std::string& offset,
                                          const std::string& subSeconds);

}  // namespace lumisafe
