#pragma once

namespace lumisafe::cli {

// What lumisafe-cli exits with; scripts tell the outcomes apart by these.
enum ExitStatus : int {
  kExitDone = 0,        // everything asked was done
  kExitFailed = 1,      // an error: nothing, or not all, was done
  kExitUsage = 2,       // the command line makes no command
  kExitSomeFailed = 3,  // the run went through, but some items failed
  kExitStopped = 130,   // Ctrl+C stopped the run; the next one carries on
};

}  // namespace lumisafe::cli
