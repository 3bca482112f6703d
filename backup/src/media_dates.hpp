#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// What reading a file's own date gave: the date in nanoseconds since 1970, or none when the file has none;
// `unread` when the file could not be read at all (not readable, not whole yet), so a later look may find it.
struct MediaDate {
  std::optional<std::int64_t> time;
  bool unread = false;
};

// When a picture was taken: EXIF DateTimeOriginal (with OffsetTimeOriginal and SubSecTimeOriginal when
// present; without an offset, in the local time zone).
MediaDate imageCreationTime(const std::filesystem::path& file);

// When a video was recorded: the container's creation_time.
MediaDate videoCreationTime(const std::filesystem::path& file);

// Parses EXIF's "YYYY:MM:DD HH:MM:SS" with an optional "+HH:MM" offset and sub-second digits.
std::optional<std::int64_t> parseExifDate(const std::string& dateTime, const std::string& offset,
                                          const std::string& subSeconds);

}  // namespace lumisafe
