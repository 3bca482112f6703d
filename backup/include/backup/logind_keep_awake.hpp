#pragma once

#include "backup/keep_awake.hpp"

#include <chrono>
#include <string>

namespace lumisafe {

// Takes a "sleep:idle" block inhibitor lock from systemd-logind over D-Bus and holds it until the activity
// ends; does nothing when logind cannot be reached.
class LogindKeepAwake final : public KeepAwake {
 public:
  // `busAddress` empty: the system bus (tests name a private one).
  explicit LogindKeepAwake(std::string busAddress = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(3));

  std::unique_ptr<Activity> begin(const std::string& reason) override;

 private:
  const std::string busAddress_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace lumisafe
