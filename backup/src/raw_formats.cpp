/*
 * Maps a file name to a camera RAW MIME type by its last three-character extension, ignoring ASCII
 * case; the file itself is not opened.
 */
#include "raw_formats.hpp"

#include <array>
#include <utility>

namespace lumisafe {
namespace {

// Keys must be lower case and exactly three characters, since the lookup folds the name's letters
// and compares three; any other key would never match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kRawTypes{{
    {"3fr", "image/x-hasselblad-3fr"}, {"arw", "image/x-sony-arw"},     {"cr2", "image/x-canon-cr2"},
    {"cr3", "image/x-canon-cr3"},      {"crw", "image/x-canon-crw"},    {"dcr", "image/x-kodak-dcr"},
    {"dng", "image/x-adobe-dng"},      {"erf", "image/x-epson-erf"},    {"iiq", "image/x-phaseone-iiq"},
    {"k25", "image/x-kodak-k25"},      {"kdc", "image/x-kodak-kdc"},    {"mef", "image/x-mamiya-mef"},
    {"mos", "image/x-leaf-mos"},       {"mrw", "image/x-minolta-mrw"},  {"nef", "image/x-nikon-nef"},
    {"nrw", "image/x-nikon-nrw"},      {"orf", "image/x-olympus-orf"},  {"pef", "image/x-pentax-pef"},
    {"raf", "image/x-fuji-raf"},       {"raw", "image/x-panasonic-rw"}, {"rw2", "image/x-panasonic-rw2"},
    {"rwl", "image/x-leica-rwl"},      {"sr2", "image/x-sony-sr2"},     {"srf", "image/x-sony-srf"},
    {"srw", "image/x-samsung-srw"},    {"x3f", "image/x-sigma-x3f"},
}};

}  // namespace

std::optional<std::string_view> rawPhotoType(std::string_view fileName) {
  const std::size_t dot = fileName.find_last_of('.');
  // For "IMG_1.CR2" the size is 9 and the dot is at 5, so 9 - 5 - 1 = 3 passes; "a.jpeg" leaves 4
  // and is turned away.
  if (dot == std::string_view::npos || fileName.size() - dot - 1 != 3) return std::nullopt;
  char extension[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = fileName[dot + 1 + i];
    extension[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const auto& [known, type] : kRawTypes) {
    // The view returned points into a string literal, so it stays valid after fileName is gone.
    if (known == std::string_view(extension, 3)) return type;
  }
  return std::nullopt;
}

}  // namespace lumisafe
