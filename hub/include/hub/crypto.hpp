#pragma once

#include <string>
#include <string_view>

namespace lumisafe::Crypto {

// The key the hub receives instead of the password: PBKDF2-HMAC-SHA-256, 200,000 iterations,
// salt = the build's salt prefix + the lower-cased login, password in NFKC; 64 hex digits.
std::string authKey(std::string_view login, std::string_view password);

// Unicode default full lower-case mapping, code point by code point, the same in every locale.
// Invalid UTF-8 becomes U+FFFD.
std::string lowerCase(std::string_view text);

}  // namespace lumisafe::Crypto
