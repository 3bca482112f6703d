#include "app/application_id.hpp"

#include <cstdint>
#include <cstdio>

namespace lumisafe {

std::string applicationId(const Environment& environment) {
  if (!environment.contains("LUMISAFE_SUPPORT")) return kApplicationId;
  // FNV-1a: stable across builds and processes, which std::hash does not promise.
  std::uint64_t digest = 14695981039346656037ull;
  for (unsigned char c : supportFolder(environment).lexically_normal().string()) digest = (digest ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return std::string(kApplicationId) + ".Test.s" + text;
}

}  // namespace lumisafe
