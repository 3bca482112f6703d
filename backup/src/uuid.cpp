/*
 * Makes a random UUID with GLib, frees GLib's string through g_free and returns an upper-case
 * copy.
 */
#include "uuid.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace lumisafe {

std::string newUuid() {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_uuid_string_random(), g_free);
  std::string uuid(text.get());
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
  return uuid;
}

}  // namespace lumisafe
