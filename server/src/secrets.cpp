/*
 * Makes session tokens and invitation codes from libsodium's random generator, and checks or
 * tidies what comes back from a client.
 */
#include "server/secrets.hpp"

#include "common/hex.hpp"

#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdint>

namespace lumisafe::server {

// 32 random bytes give the 64 digits that looksLikeToken() asks for.
std::string newToken() {
  std::array<std::uint8_t, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string token = toHex(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

bool looksLikeToken(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string newInvitationCode() {
  // 32 characters without I, L, O and U: 5 bits each, 80 in a code. The bound drawn below must
  // equal this length.
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string code;
  for (int i = 0; i < 16; ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    code.push_back(kAlphabet[randombytes_uniform(32)]);
  }
  return code;
}

// "ab12-cd34" becomes "AB12CD34"; other characters are kept, so a wrong one still fails the
// lookup.
std::string normaliseInvitationCode(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return code;
}

}  // namespace lumisafe::server
