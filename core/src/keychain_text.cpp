/*
 * Goes through the bytes once, copying well-formed UTF-8 unchanged and putting one U+FFFD for each
 * broken piece. The lead byte sets how many trailing bytes must follow and how far the first of
 * them may range.
 */
#include "keychain_text.hpp"

namespace lumisafe {

std::string decodeKeychainText(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    int trailing = 0;
    unsigned char lower = 0x80, upper = 0xBF;  // the range allowed for the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      if (lead == 0xE0) lower = 0xA0;  // no overlong forms
      if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) lower = 0x90;  // no overlong forms
      if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      // Stray trailing bytes and the leads C0, C1 and F5 to FF end up here, one replacement for
      // each byte.
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    int seen = 0;
    while (seen < trailing && end < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      // The byte that does not fit is left for the next round: E2 82 41 gives one U+FFFD and then
      // "A".
      if (next < lower || next > upper) break;
      ++end;
      ++seen;
      // The narrowed range holds for the first trailing byte only.
      lower = 0x80;
      upper = 0xBF;
    }
    if (seen == trailing)
      text.append(bytes.substr(i, end - i));
    else
      text += kReplacement;
    i = end;
  }
  return text;
}

}  // namespace lumisafe
