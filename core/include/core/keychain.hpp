#pragma once

#include <optional>
#include <string>

namespace lumisafe {

// The user's secret store as the core sees it: items named by a key ("token", "login") under the
// service the implementation was made for. Every operation may be called from any thread.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The stored value, decoded as UTF-8 with U+FFFD for invalid bytes; none when absent or
  // unreadable. May block for a bounded time (longer while the keyring asks the user to unlock
  // it): call it from a worker thread, or at start-up.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  // Replaces the item: any old one is deleted, then the new one is added. Never fails visibly,
  // and never waits for the secret store.
  virtual void store(const std::string& key, const std::string& value) = 0;
  // Deletes the item; nothing happens when there is none. Never waits for the secret store.
  virtual void remove(const std::string& key) = 0;
};

}  // namespace lumisafe
