/*
 * Keeps keychain items in a map, each call under the object's own lock. Values are stored as given
 * and decoded on reading, so invalid UTF-8 comes back with replacement characters.
 */
#include "core/keychain_memory.hpp"

#include "keychain_text.hpp"

namespace lumisafe {

std::optional<std::string> MemoryKeychain::read(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = items_.find(key);
  if (found == items_.end()) return std::nullopt;
  return decodeKeychainText(found->second);
}

void MemoryKeychain::store(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  items_[key] = value;
}

void MemoryKeychain::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  items_.erase(key);
}

}  // namespace lumisafe
