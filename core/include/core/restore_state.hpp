#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumisafe {

// One item a restore could not bring back, as the page lists it.
struct RestoreFailure {
  std::string name;    // the hub's name of the item
  std::string reason;  // short Russian text
  bool operator==(const RestoreFailure&) const = default;
};

// Progress of the current or last restore, as the page shows it.
struct RestoreState {
  static constexpr std::size_t kMostFailures = 100;

  bool running = false;
  std::int64_t total = 0;              // items the hub listed
  std::int64_t done = 0;               // items finished with, whatever the outcome
  std::int64_t bytes = 0;              // bytes received from the hub in this run
  std::string current;                 // name of the item last started; empty between runs
  std::string error;                   // the run's user-facing message, or empty
  std::string folder;                  // where the library is restored to
  std::vector<RestoreFailure> failed;  // the first kMostFailures failures
  std::int64_t failedCount = 0;        // all failures, also those not kept

  bool operator==(const RestoreState&) const = default;
};

}  // namespace lumisafe
