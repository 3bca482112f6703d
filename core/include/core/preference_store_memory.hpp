#pragma once

#include "core/preference_store.hpp"

namespace lumisafe {

// Settings kept in memory only: the preference store of tests.
class MemoryPreferenceStore final : public PreferenceStore {
 public:
  void set(const std::string& key, const Value& value) override;
  void remove(const std::string& key) override;

 protected:
  Value stored() const override;

 private:
  mutable std::mutex mutex_;
  Value values_ = Value::object();
};

}  // namespace lumisafe
