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

struct KeychainLimits {
  // The daemon's answer to one operation. A hung keyring daemon would otherwise hold a call for
  // the D-Bus default of 25 s, twice over.
  std::chrono::milliseconds answer{3000};
  // The user's answer to a dialog the keyring shows (unlocking a locked collection): that wait is
  // on the person, not on the daemon.
  std::chrono::milliseconds prompt{120000};
};

// Items in the desktop's Secret Service (GNOME Keyring, KWallet) on this session's bus, identified
// by the attributes "service" and "account". All keyring traffic runs on a thread of its own, one
// operation at a time and each within its limit, so the caller's thread never waits on the daemon:
// store and remove return at once, and read waits only for its own bounded turn.
// When the service cannot be reached (no session bus, nobody owns the name, the daemon does not
// answer in time), the items live in this process's memory from then on and are written nowhere.
class SecretKeychain final : public Keychain {
 public:
  explicit SecretKeychain(std::string service, KeychainLimits limits = {});
  // Finishes the writes already asked for, each within its limit.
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
  std::unique_ptr<detail::SecretKeychainShared> shared_;
  std::thread worker_;
};

}  // namespace lumisafe
