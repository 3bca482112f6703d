/*
 * Derives the key that a sign-in sends in place of the typed password. authKey runs PBKDF2 with a
 * salt made of a fixed prefix and the lower-cased login, so a login has to go through lowerCase
 * the same way wherever it is sent or hashed. Text arrives as UTF-8, is processed as UTF-16 by ICU
 * and is turned back into UTF-8.
 */
#include "hub/crypto.hpp"

#include "common/hex.hpp"
#include "salt_prefix.hpp"

#include <openssl/evp.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>

namespace lumisafe::Crypto {
namespace {

// Part of the derivation: another count gives another key for the same password.
constexpr int kIterations = 200000;

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string lowerCase(std::string_view text) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::UnicodeString lowered;
  // One code point at a time, in the root locale: no context (final sigma) and no language rules.
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    const int32_t units = U16_LENGTH(c);
    // One code point can lower to several units: U+0130 becomes "i" plus a combining dot, two
    // units.
    std::array<UChar, 8> mapped{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(mapped.data(), static_cast<int32_t>(mapped.size()),
                                        source.getBuffer() + i, units, "", &status);
    if (U_SUCCESS(status)) lowered.append(mapped.data(), length);
    else lowered.append(c);
    i += units;
  }
  return toUtf8(lowered);
}

std::string authKey(std::string_view login, std::string_view password) {
  const std::string salt = std::string(build::kSaltPrefix) + lowerCase(login);

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(password.data(), password.size()));
  // NFKC makes compatible spellings equal, so a full-width "A" and a plain one give the same key.
  icu::UnicodeString normalised = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
  const std::string secret = toUtf8(U_SUCCESS(status) ? normalised : source);

  std::array<std::uint8_t, 32> key{};
  PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kIterations, EVP_sha256(), static_cast<int>(key.size()), key.data());
  return toHex(key);
}

}  // namespace lumisafe::Crypto
