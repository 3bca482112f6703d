#include "hub/proxy_admission.hpp"

#include "http_token.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <string>

namespace lumisafe {
namespace {

constexpr std::array<std::string_view, 3> kPrefixes = {"/v1/photos", "/v1/me", "/v1/logout"};

// True when the path, read as a server would after decoding, has a "." or ".." segment, or cannot be decoded:
// a broken escape or an escaped NUL ("..%00" is ".." to a server that stops at the NUL).
bool climbs(std::string_view path) {
  const std::string escaped(path.substr(0, path.find('?')));
  const std::unique_ptr<char, decltype(&g_free)> unescaped(
      g_uri_unescape_segment(escaped.data(), escaped.data() + escaped.size(), nullptr), &g_free);
  if (!unescaped) return true;
  const std::string_view decoded = unescaped.get();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = decoded.find_first_of("/\\", start);
    const std::string_view segment = decoded.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool breaksRequestLine(std::string_view path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '#') return true;
  return false;
}

}  // namespace

bool admitProxyRequest(std::string_view method, std::string_view path) {
  bool prefixed = false;
  for (std::string_view prefix : kPrefixes) prefixed = prefixed || path.starts_with(prefix);
  return prefixed && isHttpToken(method) && !breaksRequestLine(path) && !climbs(path);
}

}  // namespace lumisafe
