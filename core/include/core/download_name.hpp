#pragma once

#include <string>
#include <string_view>

namespace lumisafe {

// The file name an original is saved under: the last piece of the proposed name after any
// "/", "\\", ":" or NUL, or "photo" when that piece is empty. Never a path.
std::string downloadBaseName(std::string_view proposed);

// The counter-th candidate after the base name is taken: "IMG_1.HEIC", 2 -> "IMG_1 2.HEIC"; "photo", 3 -> "photo 3".
std::string downloadCandidate(const std::string& base, int counter);

}  // namespace lumisafe
