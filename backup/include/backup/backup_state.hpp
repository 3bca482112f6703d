#pragma once

#include <cstdint>
#include <string>

namespace lumisafe {

// Progress of the current or last backup run, as the page shows it.
struct BackupState {
  bool running = false;
  std::int64_t total = 0;     // assets the library held when the run fetched them
  std::int64_t done = 0;      // assets finished with, whatever the outcome
  std::int64_t uploaded = 0;  // assets the hub now holds, including those it already had
  std::string current;        // file name of the asset being sent; empty between runs
  std::string error;          // the run's user-facing message, or empty

  bool operator==(const BackupState&) const = default;
};

}  // namespace lumisafe
