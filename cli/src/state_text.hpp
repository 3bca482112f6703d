#pragma once

#include "common/json.hpp"

#include <string>

namespace lumisafe::cli {

// The state snapshot as a few lines for a person: who is signed in, the hub, the library's permission and
// the last backup.
std::string stateText(const Value& snapshot);

}  // namespace lumisafe::cli
