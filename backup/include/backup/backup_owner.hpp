#pragma once

#include <string>

namespace lumisafe {

// Whose backup the store describes: the hub (its address and pinned certificate) and the account on it. What
// one account has backed up says nothing of what another holds, nor of what another hub at the same address
// holds after it was set up anew.
struct BackupOwner {
  std::string hub;      // the hub's base address
  std::string pin;      // its certificate's fingerprint; empty when the certificate is not pinned
  std::string account;  // the account's e-mail address as the hub reported it; may be empty

  bool operator==(const BackupOwner&) const = default;
};

}  // namespace lumisafe
