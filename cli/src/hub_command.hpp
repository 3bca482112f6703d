#pragma once

#include "core/engine.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace lumisafe::cli {

// `lumisafe-cli hub`: the hub in use and its certificate's fingerprint.
// `lumisafe-cli hub set URL [--fingerprint HEX]`: writes the user's hub.json and says when the environment
// or the application's own hub.json still decides. Returns the exit status (2: the words make no command).
int hubCommand(Engine& engine, const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace lumisafe::cli
