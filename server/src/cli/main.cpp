#include "commands.hpp"

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using lumisafe::server::cli::CommandLine;

struct Command {
  const char* name;
  std::vector<std::string> options;
  int (*run)(const CommandLine&);
  const char* usage;
};

const Command kCommands[] = {
    {"init",
     {"address", "port", "host", "quota", "certificate", "key", "connections-per-address", "header-seconds"},
     lumisafe::server::cli::initCommand,
     "init DIR [--address 127.0.0.1] [--port 8443] [--host NAME] [--quota 50G] [--certificate FILE --key FILE]\n"
     "      [--connections-per-address 8] [--header-seconds 5]\n"
     "      создать папку данных, сертификат и hub.json для клиентов; параметры сохраняются"},
    {"serve",
     {"address", "port", "host", "quota", "connections-per-address", "header-seconds"},
     lumisafe::server::cli::serveCommand,
     "serve DIR [--address ADDR] [--port N, 0 — любой свободный] [--host NAME] [--quota SIZE]\n"
     "      [--connections-per-address 8] [--header-seconds 5]\n"
     "      запустить хаб (папка создаётся, если её нет); параметры действуют до остановки"},
    {"invite", {"days"}, lumisafe::server::cli::inviteCommand,
     "invite DIR [--days 7]\n      выдать одноразовый код приглашения"},
    {"users", {}, lumisafe::server::cli::usersCommand, "users DIR\n      перечислить учётные записи"},
};

void printUsage(std::ostream& out) {
  out << "Использование: lumisafe-hub КОМАНДА ...\n";
  for (const Command& command : kCommands) out << "  " << command.usage << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printUsage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  std::map<std::string, std::vector<std::string>> allowed;
  for (const Command& command : kCommands) allowed[command.name] = command.options;
  std::string problem;
  const std::optional<CommandLine> line = lumisafe::server::cli::readCommandLine(args, allowed, problem);
  if (!line) {
    std::cerr << problem << "\n";
    printUsage(std::cerr);
    return 2;
  }
  for (const Command& command : kCommands)
    if (line->command == command.name) return command.run(*line);
  return 2;
}
