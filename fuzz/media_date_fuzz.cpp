// A library file as the scan reads its date, whatever a camera, a phone or a download put in it: EXIF of a
// picture (EXIF, XMP, IPTC, a maker note, a GIF's XMP packet), a container's dates of a video.

#include "fuzz_check.hpp"
#include "media_dates.hpp"

#include "common/files.hpp"

#include <string>

using namespace lumisafe;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::filesystem::path file = fuzz::scratchFolder() / "library-file";
  require(replaceFileAtomically(file, fuzz::text(data, size)), "cannot write the library file");
  imageCreationTime(file);
  videoCreationTime(file);

  // The EXIF text itself, as three fields cut at line ends: date and time, offset, sub-seconds.
  const std::string text(fuzz::text(data, size));
  const auto first = text.find('\n');
  const auto second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
  const std::string dateTime = text.substr(0, first);
  const std::string offset = first == std::string::npos ? "" : text.substr(first + 1, second - first - 1);
  const std::string subSeconds = second == std::string::npos ? "" : text.substr(second + 1);
  if (const auto time = parseExifDate(dateTime, offset, subSeconds)) {
    // Sub-seconds add less than a second to the whole seconds the date names.
    const auto whole = parseExifDate(dateTime, offset, "");
    require(whole && *time >= *whole && *time - *whole < 1'000'000'000, "sub-seconds outside their second");
  }
  // The first line as an ISO 8601 date, as XMP and QuickTime write them: a zone comes only with a date, and
  // is one that exists.
  const MediaDate iso = parseIsoDate(dateTime);
  require(!iso.offsetMinutes || (iso.time && *iso.offsetMinutes >= -16 * 60 && *iso.offsetMinutes <= 16 * 60),
          "a zone without a date, or beyond any");
  return 0;
}
