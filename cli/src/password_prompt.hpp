#pragma once

#include <optional>
#include <string>

namespace lumisafe::cli {

// The password: typed at the terminal without echo, or the first line of standard input when it
// is not a terminal. None at the end of input.
std::optional<std::string> readPassword(const char* prompt);

}  // namespace lumisafe::cli
