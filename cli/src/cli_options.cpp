#include "cli_options.hpp"

#include <cstdlib>
#include <map>
#include <string_view>

namespace lumisafe::cli {

const char* const kUsage =
    "usage: lumisafe-cli [--library DIR]... [--events] COMMAND\n"
    "commands:\n"
    "  state                      print the state snapshot\n"
    "  login LOGIN                sign in (the password is read from the terminal or standard input)\n"
    "  register LOGIN INVITE      create an account with an invitation\n"
    "  logout                     sign out\n"
    "  list                       list the photos and videos of the library\n"
    "  backup                     back up the library now, with progress\n"
    "  restore FOLDER [--jobs N]  bring the whole library back from the hub into FOLDER (resumable)\n"
    "  call METHOD [ARGS_JSON]    post one bridge message and print the reply\n"
    "  call - MESSAGE_JSON        post MESSAGE_JSON as the whole bridge message\n"
    "  get URL [-o FILE]          fetch one photo:// address\n"
    "  folders                    print the folders Lumisafe may read, one per line\n"
    "  hub [set URL [--fingerprint HEX]]  print, or set, the hub and its certificate's fingerprint\n"
    "--library DIR names a folder to back up (repeatable); naming it gives Lumisafe leave to read it.\n";

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  // How many arguments each command takes, at least and at most.
  static const std::map<std::string_view, std::pair<std::size_t, std::size_t>> kArity = {
      {"state", {0, 0}},  {"login", {1, 1}}, {"register", {2, 2}}, {"logout", {0, 0}},  {"list", {0, 0}},
      {"backup", {0, 0}}, {"call", {1, 2}},  {"get", {1, 1}},      {"restore", {1, 1}},
      {"folders", {0, 0}}, {"hub", {0, 4}},
  };
  Options options;
  bool jobsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--library" || word == "-o") {
      if (i + 1 >= argc) {
        error = std::string(word) + " needs a value";
        return std::nullopt;
      }
      if (word == "--library") options.libraries.emplace_back(argv[++i]);
      else options.output = argv[++i];
    } else if (word == "--jobs") {
      const char* value = i + 1 < argc ? argv[++i] : "";
      char* end = nullptr;
      const long jobs = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || jobs < 1 || jobs > 8) {
        error = "--jobs needs a number from 1 to 8";
        return std::nullopt;
      }
      options.jobs = static_cast<int>(jobs);
      jobsGiven = true;
    } else if (word == "--fingerprint" && options.command == "hub") {
      options.arguments.emplace_back(word);  // the hub command reads its own words
    } else if (word == "--events") {
      options.events = true;
    } else if (word.starts_with("--") && word != "--") {
      error = "unknown option " + std::string(word);
      return std::nullopt;
    } else if (options.command.empty()) {
      options.command = word;
    } else {
      options.arguments.emplace_back(word);
    }
  }
  auto arity = kArity.find(options.command);
  if (options.command.empty()) {
    error = "no command";
    return std::nullopt;
  }
  if (arity == kArity.end()) {
    error = "unknown command " + options.command;
    return std::nullopt;
  }
  if (options.arguments.size() < arity->second.first || options.arguments.size() > arity->second.second) {
    error = "wrong number of arguments for " + options.command;
    return std::nullopt;
  }
  if (options.output && options.command != "get") {
    error = "-o goes with get";
    return std::nullopt;
  }
  if (jobsGiven && options.command != "restore") {
    error = "--jobs goes with restore";
    return std::nullopt;
  }
  return options;
}

}  // namespace lumisafe::cli
