/*
 * Gives the wall-clock time in milliseconds since the epoch, read afresh each call.
 */
#include "server/clock.hpp"

#include <chrono>

namespace lumisafe::server {

Clock systemClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

}  // namespace lumisafe::server
