#pragma once

#include <optional>
#include <string>

namespace lumisafe::server {

// The first IPv4 address of an interface that is up and not the loopback, as "192.168.1.20": where other
// machines of the local network reach a hub that listens on every address.
std::optional<std::string> lanAddress();

}  // namespace lumisafe::server
