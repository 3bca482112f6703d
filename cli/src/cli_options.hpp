#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::cli {

// What the command line asked for.
struct Options {
  std::vector<std::filesystem::path> libraries;  // --library DIR: the roots, and the user's consent
  bool events = false;                           // --events: print every pushed state event
  std::string command;
  std::vector<std::string> arguments;
  std::optional<std::string> output;  // get -o FILE
  int jobs = 3;                       // restore --jobs N: downloads at once, 1..8
};

// None with `error` set when the words do not make a command.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

extern const char* const kUsage;

}  // namespace lumisafe::cli
