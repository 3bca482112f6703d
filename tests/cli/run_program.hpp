#pragma once

#include "common/json.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace lumisafe::testing {

struct ProgramResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
  std::string err;
};

// Runs a program with exactly these environment variables added to the current ones, feeding `input` to
// its standard input; kills it when it outlives `limit`.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::string& input = {},
                         std::chrono::seconds limit = std::chrono::seconds(60));

// The lines of `out`, each parsed as JSON; none when a line is not JSON.
std::optional<std::vector<Value>> jsonLines(const std::string& out);

}  // namespace lumisafe::testing
