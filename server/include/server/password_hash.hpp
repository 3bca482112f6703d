#pragma once

#include <cstddef>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace lumisafe::server {

// Argon2id work factors. The input is already a 200,000-round PBKDF2 key, so the interactive level of
// libsodium is the default; tests lower it to stay quick.
struct PasswordCost {
  unsigned long long operations = 2;  // crypto_pwhash_OPSLIMIT_INTERACTIVE
  std::size_t memory = 64u << 20;     // crypto_pwhash_MEMLIMIT_INTERACTIVE
};

// The Argon2id hash of the key a client derived from its password: what the hub stores instead of it.
// At most two hashes are computed at once, so a burst of sign-ins cannot take all the memory.
class PasswordHash {
 public:
  explicit PasswordHash(PasswordCost cost);
  PasswordHash(const PasswordHash&) = delete;
  PasswordHash& operator=(const PasswordHash&) = delete;

  // The encoded hash ("$argon2id$..."), or none when the system cannot give the memory.
  std::optional<std::string> hash(std::string_view key) const;
  bool verify(const std::string& encoded, std::string_view key) const;
  // A stored hash made with other work factors, to be replaced at the next sign-in.
  bool outdated(const std::string& encoded) const;
  // Takes as long as a real check, so that an unknown login cannot be told from a wrong key by timing.
  void verifyNothing(std::string_view key) const;

 private:
  PasswordCost cost_;
  mutable std::counting_semaphore<2> slots_{2};
  std::string decoy_;
};

}  // namespace lumisafe::server
