#include "hub/proxy_admission.hpp"

#include "common/hex.hpp"
#include "http_token.hpp"

#include <array>
#include <string>

namespace lumisafe {
namespace {

constexpr std::array<std::string_view, 3> kPrefixes = {"/v1/photos", "/v1/me", "/v1/logout"};

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// True when the path, read as a server would after decoding, has a "." or ".." segment.
bool climbs(std::string_view path) {
  const std::string decoded = percentDecoded(path.substr(0, path.find('?')));
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = decoded.find_first_of("/\\", start);
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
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
