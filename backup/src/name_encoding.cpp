#include "name_encoding.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace lumisafe {
namespace {

bool keptAsIs(UChar32 character) {
  const std::int32_t mask = U_MASK(u_charType(character));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string encodeUploadName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size() * 3);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t index = 0;
  while (index < length) {
    const std::int32_t start = index;
    UChar32 character;
    U8_NEXT(bytes, index, length, character);
    if (character < 0) {
      // A byte sequence that is no character (ill-formed UTF-8, surrogates included) is sent as U+FFFD, the
      // replacement character, so that the rest of the name, its extension above all, comes through.
      encoded += "%EF%BF%BD";
      continue;
    }
    if (keptAsIs(character)) {
      encoded.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
      continue;
    }
    for (std::int32_t i = start; i < index; ++i) {
      encoded += '%';
      encoded += kDigits[bytes[i] >> 4];
      encoded += kDigits[bytes[i] & 0x0F];
    }
  }
  return encoded;
}

}  // namespace lumisafe
