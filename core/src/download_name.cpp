#include "core/download_name.hpp"

namespace lumisafe {

std::string downloadBaseName(std::string_view proposed) {
  const std::size_t cut = proposed.find_last_of(std::string_view("/\\:\0", 4));
  std::string base(cut == std::string_view::npos ? proposed : proposed.substr(cut + 1));
  // "." and ".." would name the folder itself or its parent, never a new file.
  if (base.empty() || base == "." || base == "..") return "photo";
  return base;
}

std::string downloadCandidate(const std::string& base, int counter) {
  // Only the last extension is split off; a leading dot alone (".profile") is not an extension.
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return base + " " + std::to_string(counter);
  return base.substr(0, dot) + " " + std::to_string(counter) + base.substr(dot);
}

}  // namespace lumisafe
