#include "hub/proxy_admission.hpp"

#include <array>
#include <string>

namespace lumisafe {
namespace {

constexpr std::array<std::string_view, 3> kPrefixes = {"/v1/photos", "/v1/me", "/v1/logout"};

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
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
  return prefixed && isToken(method) && !breaksRequestLine(path) && !climbs(path);
}

}  // namespace lumisafe
