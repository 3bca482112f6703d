/*
 * Answers preference lookups in two layers: what the concrete store returns from stored() comes
 * first, then the registered fallbacks. Fallbacks are held apart and are not written into the
 * store by these methods.
 */
#include "core/preference_store.hpp"

namespace lumisafe {

void PreferenceStore::registerFallbacks(const Value& fallbacks) {
  if (!fallbacks.is_object()) return;
  std::lock_guard lock(mutex_);
  // Merged key by key: a later registration replaces the same key and leaves the others.
  for (const auto& [key, value] : fallbacks.items()) fallbacks_[key] = value;
}

std::optional<Value> PreferenceStore::value(const std::string& key) const {
  // Called before locking, because the memory store's stored() locks mutex_ itself.
  const Value values = stored();
  if (auto found = values.find(key); found != values.end()) return *found;
  std::lock_guard lock(mutex_);
  if (auto found = fallbacks_.find(key); found != fallbacks_.end()) return *found;
  return std::nullopt;
}

// A value of the wrong type counts as absent in either layer: a stored 1 asked for as a boolean
// yields the boolean fallback, or nothing.
template <class T>
std::optional<T> PreferenceStore::typed(const std::string& key, bool (Value::*is)() const noexcept) const {
  const Value values = stored();
  if (auto found = values.find(key); found != values.end() && ((*found).*is)()) return found->template get<T>();
  std::lock_guard lock(mutex_);
  if (auto found = fallbacks_.find(key); found != fallbacks_.end() && ((*found).*is)())
    return found->template get<T>();
  return std::nullopt;
}

std::optional<bool> PreferenceStore::boolean(const std::string& key) const {
  return typed<bool>(key, &Value::is_boolean);
}

std::optional<std::string> PreferenceStore::string(const std::string& key) const {
  return typed<std::string>(key, &Value::is_string);
}

}  // namespace lumisafe
