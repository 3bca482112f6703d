#include "backup/asset_key.hpp"

#include <charconv>
#include <iterator>

namespace lumisafe {

void assetKey(std::string& key, std::string_view localIdentifier, const std::optional<Date>& modified) {
  // duration_cast truncates toward zero, which is what the key wants on both sides of 1970.
  const auto seconds =
      modified ? std::chrono::duration_cast<std::chrono::seconds>(modified->time_since_epoch()).count() : 0;
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), seconds);
  key.assign(localIdentifier);
  key += '|';
  key.append(digits, written.ptr);
}

std::string assetKey(std::string_view localIdentifier, const std::optional<Date>& modified) {
  std::string key;
  assetKey(key, localIdentifier, modified);
  return key;
}

std::int64_t millisecondsSince1970(const std::optional<Date>& date) {
  if (!date) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
}

}  // namespace lumisafe
