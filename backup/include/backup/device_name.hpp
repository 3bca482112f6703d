#pragma once

#include <filesystem>
#include <string>

namespace lumisafe {

// The computer's name as its user sees it: PRETTY_HOSTNAME of the machine-info file, else the host name,
// else "Mac". Control characters are dropped, since the name travels in a header.
std::string deviceName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace lumisafe
