#pragma once

#include <string_view>

namespace lumisafe {

// An HTTP token (a method or a header name): one or more of the characters HTTP allows there. Anything
// else, a space or a line break above all, would let the text change the request it is written into.
inline bool isHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (const unsigned char c : text) {
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace lumisafe
