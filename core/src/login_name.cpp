/*
 * Brings a typed login to one form, without blanks at its ends and in lower case, so that
 * differences in typing do not make another account name.
 */
#include "core/login_name.hpp"

#include "hub/crypto.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumisafe {
namespace {

// Covers the no-break space too, but not line breaks.
bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::string normaliseLogin(std::string_view typed) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), typed.size()));
  int32_t start = 0, end = text.length();
  while (start < end && isBlank(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start && isBlank(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
  std::string trimmed;
  text.tempSubStringBetween(start, end).toUTF8String(trimmed);
  return Crypto::lowerCase(trimmed);
}

}  // namespace lumisafe
