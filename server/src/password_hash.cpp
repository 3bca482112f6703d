/*
 * Hashes and verifies keys with libsodium's Argon2id at a configured cost. Hashing takes much
 * memory, so hash and verify each hold one of two slots while they work and further callers wait.
 */
#include "server/password_hash.hpp"

#include <sodium.h>

#include <array>

namespace lumisafe::server {
namespace {

// Holds one of the hashing slots for the length of a scope.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<2>& slots) : slots_(slots) { slots_.acquire(); }
  ~Slot() { slots_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<2>& slots_;
};

}  // namespace

PasswordHash::PasswordHash(PasswordCost cost) : cost_(cost) {
  // Safe to repeat; failure would show in every hash below as none.
  [[maybe_unused]] const int ready = sodium_init();
  std::array<char, 32> random{};
  randombytes_buf(random.data(), random.size());
  // Made at the same cost as real hashes, from random bytes that are not kept, for verifyNothing
  // to check against.
  decoy_ = hash(std::string_view(random.data(), random.size())).value_or(std::string());
}

std::optional<std::string> PasswordHash::hash(std::string_view key) const {
  std::array<char, crypto_pwhash_STRBYTES> encoded{};
  const Slot slot(slots_);
  if (crypto_pwhash_str_alg(encoded.data(), key.data(), key.size(), cost_.operations, cost_.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  // The text carries its own salt and cost, so verify needs nothing else.
  return std::string(encoded.data());
}

bool PasswordHash::verify(const std::string& encoded, std::string_view key) const {
  const Slot slot(slots_);
  return crypto_pwhash_str_verify(encoded.c_str(), key.data(), key.size()) == 0;
}

bool PasswordHash::outdated(const std::string& encoded) const {
  return crypto_pwhash_str_needs_rehash(encoded.c_str(), cost_.operations, cost_.memory) != 0;
}

// Spends the time of a real check when there is no hash to check, so the delay doesn't tell
// whether one exists.
void PasswordHash::verifyNothing(std::string_view key) const {
  if (!decoy_.empty()) (void)verify(decoy_, key);
}

}  // namespace lumisafe::server
