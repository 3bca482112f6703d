/*
 * Holds preferences in memory only; stored() returns a copy made under the lock.
 */
#include "core/preference_store_memory.hpp"

namespace lumisafe {

void MemoryPreferenceStore::set(const std::string& key, const Value& value) {
  // Handled before locking, since remove() locks mutex_ too.
  if (value.is_null()) return remove(key);
  std::lock_guard lock(mutex_);
  values_[key] = value;
}

void MemoryPreferenceStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

Value MemoryPreferenceStore::stored() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace lumisafe
