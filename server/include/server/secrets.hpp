#pragma once

#include <string>
#include <string_view>

namespace lumisafe::server {

// A bearer token: 32 random bytes as 64 lower-case hexadecimal digits. Only its SHA-256 is stored.
std::string newToken();
bool looksLikeToken(std::string_view text);

// An invitation code a person can read aloud and type: 16 characters of Crockford's base-32 alphabet
// (no I, L, O or U), 80 random bits, shown in groups of four ("7K2M-...").
std::string newInvitationCode();
// The form that is hashed and compared: upper case, without the group dashes and spaces people type.
std::string normaliseInvitationCode(std::string_view typed);

}  // namespace lumisafe::server
