#pragma once

#include "common/json.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace lumisafe {

// A per-user key-value store of settings with registered fallbacks: a fallback answers while
// nothing is stored under its key, and lives in memory only, so registering writes nothing.
// Every operation may be called from any thread.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // Merges the members of `fallbacks` (an object) into the registered fallbacks.
  void registerFallbacks(const Value& fallbacks);

  // The stored value, else the registered fallback, else none.
  std::optional<Value> value(const std::string& key) const;
  // Typed reads: a stored value of another type counts as absent, so the fallback answers.
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;

  // Stores a value under the key; null removes the key.
  virtual void set(const std::string& key, const Value& value) = 0;
  virtual void remove(const std::string& key) = 0;

 protected:
  // Everything stored, as one object (empty when nothing is).
  virtual Value stored() const = 0;

 private:
  template <class T>
  std::optional<T> typed(const std::string& key, bool (Value::*is)() const noexcept) const;

  mutable std::mutex mutex_;
  Value fallbacks_ = Value::object();
};

}  // namespace lumisafe
