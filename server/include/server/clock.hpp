#pragma once

#include <cstdint>
#include <functional>

namespace lumisafe::server {

// Milliseconds since 1970-01-01 00:00:00 UTC. Injected so that tests can move time on.
using Clock = std::function<std::int64_t()>;

Clock systemClock();

}  // namespace lumisafe::server
