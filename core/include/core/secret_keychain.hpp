#pragma once

#include "core/keychain.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lumisafe {

namespace detail {
struct SecretKeychainShared;
}

// Items in the desktop's Secret Service (GNOME Keyring, KWallet) on this session's bus, identified
// by the attributes "service" and "account". All keyring traffic runs on a thread of its own, one
// operation at a time and each within `timeout`, so the caller's thread never waits on the daemon:
// store and remove return at once, and read waits only for its own bounded turn. (A hung keyring
// daemon would otherwise hold a call for the D-Bus default of 25 s, twice over.)
// When the service cannot be reached (no session bus, nobody owns the name, the time limit
// passes), the items live in this process's memory from then on and are written nowhere.
class SecretKeychain final : public Keychain {
 public:
  explicit SecretKeychain(std::string service, std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Finishes the writes already asked for, each within the limit.
  ~SecretKeychain() override;
  SecretKeychain(const SecretKeychain&) = delete;
  SecretKeychain& operator=(const SecretKeychain&) = delete;

  std::optional<std::string> read(const std::string& key) override;
  void store(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

  // Whether the items now live in memory only, because the Secret Service could not be reached.
  bool inMemory() const;

  // This session's bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
  // exists; none when the session has no bus (then no bus is started on the keychain's behalf).
  static std::optional<std::string> sessionBusAddress();

 private:
  std::shared_ptr<detail::SecretKeychainShared> shared_;
  std::thread worker_;
};

}  // namespace lumisafe
