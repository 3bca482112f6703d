#include "backup/asset_key.hpp"

namespace lumisafe {

std::string assetKey(std::string_view localIdentifier, const std::optional<Date>& modified) {
  // duration_cast truncates toward zero, which is what the key wants on both sides of 1970.
  const auto seconds =
      modified ? std::chrono::duration_cast<std::chrono::seconds>(modified->time_since_epoch()).count() : 0;
  std::string key(localIdentifier);
  key += '|';
  key += std::to_string(seconds);
  return key;
}

std::int64_t millisecondsSince1970(const std::optional<Date>& date) {
  if (!date) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
}

}  // namespace lumisafe
