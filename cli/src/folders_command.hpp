#pragma once

#include "core/engine.hpp"

#include <ostream>

namespace lumisafe::cli {

// `lumisafe-cli folders`: the folders Lumisafe may read, one per line, or a line saying there are none.
// With `json`, one line: a JSON array of the paths. Returns the exit status.
int foldersCommand(const Engine& engine, bool json, std::ostream& out);

}  // namespace lumisafe::cli
