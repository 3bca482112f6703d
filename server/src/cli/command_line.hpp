#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::server::cli {

// "lumisafe-hub COMMAND DIR [--name value | --name=value]...".
struct CommandLine {
  std::string command;
  std::string folder;
  std::map<std::string, std::string> options;

  std::optional<std::string> option(const std::string& name) const;
};

// None with `problem` set for a malformed line or an option the command does not take.
std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args,
                                           const std::map<std::string, std::vector<std::string>>& allowed,
                                           std::string& problem);

// "0", "500000", "20G", "1.5T": bytes, with binary K, M, G, T suffixes.
std::optional<std::uint64_t> readSize(const std::string& text);
std::optional<int> readPort(const std::string& text);
// A whole number from 1 up.
std::optional<int> readCount(const std::string& text);
std::string sizeText(std::uint64_t bytes);
// Local date and time of a moment in ms since 1970.
std::string timeText(std::int64_t ms);

}  // namespace lumisafe::server::cli
