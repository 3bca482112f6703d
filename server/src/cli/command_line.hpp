#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe::server::cli {

// What one command accepts besides its data folder.
struct CommandShape {
  std::vector<std::string> options;  // "--name value" or "--name=value"
  std::vector<std::string> flags;    // "--name" alone
  std::size_t leastArguments = 0;    // words after the folder
  std::size_t mostArguments = 0;
};

// "lumisafe-hub COMMAND DIR [ARGUMENT]... [--name value | --name=value | --flag]...".
struct CommandLine {
  std::string command;
  std::string folder;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  bool help = false;  // "--help" or "-h" anywhere: nothing else is checked

  std::optional<std::string> option(const std::string& name) const;
  bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

// None with `problem` set for a malformed line or an option the command does not take.
std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args,
                                           const std::map<std::string, CommandShape>& shapes,
                                           std::string& problem);

// "0", "500000", "20G", "20GB": a whole number of bytes, with binary K, M, G, T suffixes in either case.
std::optional<std::uint64_t> readSize(std::string_view text);
// 0 to 65535.
std::optional<int> readPort(std::string_view text);
// A whole number from 1 to 999999.
std::optional<int> readCount(std::string_view text);
std::string sizeText(std::uint64_t bytes);
// Local date and time of a moment in ms since 1970.
std::string timeText(std::int64_t ms);

}  // namespace lumisafe::server::cli
