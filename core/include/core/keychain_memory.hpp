#pragma once

#include "core/keychain.hpp"

#include <map>
#include <mutex>

namespace lumisafe {

// Items held in this process only and written nowhere: the stand-in when no secret store can be
// reached, and the keychain of tests.
class MemoryKeychain final : public Keychain {
 public:
  std::optional<std::string> read(const std::string& key) override;
  void store(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace lumisafe
