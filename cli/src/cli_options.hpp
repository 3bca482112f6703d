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
  bool json = false;     // --json: JSON lines for scripts, on the commands that take it
  bool help = false;     // -h, --help: the usage of `command`, or of the program
  bool version = false;  // --version
  std::string command;
  std::vector<std::string> arguments;
  std::optional<std::string> output;  // get -o FILE
  int jobs = 3;                       // restore --jobs N: downloads at once, 1..8
};

// None with `error` set when the words do not make a command: a short message and, on a line of its own,
// where the help is.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

// The help of one command, or of the program when `command` is empty or unknown.
std::string usage(const std::string& command = {});

}  // namespace lumisafe::cli
