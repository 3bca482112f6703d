#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// What reading a file's own date gave: the date in nanoseconds since 1970, or none when the file has none;
// the zone it was taken in, in minutes east of UTC, when the file says it; `unread` when the file could not
// be read at all (not readable, not whole yet), so a later look may find it.
struct MediaDate {
  std::optional<std::int64_t> time;
  std::optional<int> offsetMinutes;
  bool unread = false;
};

// When a picture was taken, from the first of: EXIF DateTimeOriginal, the XMP dates (exif:DateTimeOriginal,
// photoshop:DateCreated, xmp:CreateDate), TIFF/EP DateTimeOriginal, IPTC DateCreated, EXIF DateTimeDigitized,
// a maker note's date, and the older DateTime of the picture's first directory. EXIF dates take their zone
// from OffsetTimeOriginal (else OffsetTime, else OffsetTimeDigitized); XMP and IPTC dates carry their own.
// Without a zone the local one applies.
MediaDate imageCreationTime(const std::filesystem::path& file);

// When a video was recorded: QuickTime's creationdate (local time with its zone), else the container's
// creation_time (UTC), with the zone of its "date" when that names one.
MediaDate videoCreationTime(const std::filesystem::path& file);

// Parses EXIF's "YYYY:MM:DD HH:MM:SS" with an optional "+HH:MM" offset and sub-second digits.
std::optional<std::int64_t> parseExifDate(const std::string& dateTime, const std::string& offset,
                                          const std::string& subSeconds);

// Parses an ISO 8601 date as XMP and QuickTime write it: "YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|+HH:MM|+HHMM]"
// (a date alone is its midnight). Without a zone the local one applies and the offset is none.
MediaDate parseIsoDate(const std::string& text);

// The zone of an offset such as "+09:00", "-0500" or "Z", in minutes east of UTC; none when it is not one.
std::optional<int> parseOffsetMinutes(const std::string& offset);

}  // namespace lumisafe
