#pragma once

#include "core/platform.hpp"

#include <string>

namespace lumisafe {

inline constexpr const char* kApplicationId = "org.lumisafe.Lumisafe";

// The id under which the running application owns its name on the session bus; a second launch with the same id
// brings the running one forward. In test mode (LUMISAFE_SUPPORT present) the id also carries a digest of the
// support folder, so that a test run never reaches the user's Lumisafe nor another test run's.
std::string applicationId(const Environment& environment);

}  // namespace lumisafe
