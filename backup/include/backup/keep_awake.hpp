#pragma once

#include <memory>
#include <string>

namespace lumisafe {

// Keeps the computer from idle sleep while a long task runs.
class KeepAwake {
 public:
  // The computer may sleep again once this is destroyed.
  class Activity {
   public:
    virtual ~Activity() = default;
  };

  virtual ~KeepAwake() = default;
  // Blocks briefly; call it from a worker thread. None when the system offers no way to stay awake.
  virtual std::unique_ptr<Activity> begin(const std::string& reason) = 0;
};

// For systems that cannot be kept awake, and for tests that do not care.
class NoKeepAwake final : public KeepAwake {
 public:
  std::unique_ptr<Activity> begin(const std::string& reason) override;
};

}  // namespace lumisafe
