/*
 * Picks the command to run and supplies the process's exit status. One table holds each command's
 * name, accepted arguments, function and usage text, and it drives parsing, help and dispatch
 * alike. main answers the general help and version requests itself, then gives the shapes to
 * readCommandLine and passes the parsed line to the matching function. A line that cannot be
 * parsed ends with 2; otherwise the status is what the command returns.
 */
#include "commands.hpp"

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using lumisafe::server::cli::CommandLine;
using lumisafe::server::cli::CommandShape;
namespace cli = lumisafe::server::cli;

// One row of the table.
struct Command {
  const char* name;
  CommandShape shape;
  // Called only with a line that passed the checks of `shape`, so it may index as many arguments
  // as `leastArguments` promises.
  int (*run)(const CommandLine&);
  // Starts with the command's own name, since the printing code puts only the program name or an
  // indent before it.
  const char* usage;
};

// A shape lists options, flags, then the least and most arguments after the folder; counts left
// out are 0. So {"database"}, {}, 1, 1 means one option, no flags and exactly one argument. An
// option a command reads must be listed in its row, or the parser refuses it before the command
// runs. Names must be unique: with a repeated one, parsing would use the last row's shape while
// dispatch runs the first row's function.
const Command kCommands[] = {
    {"init",
     {{"address", "port", "host", "quota", "certificate", "key", "connections-per-address",
       "header-seconds"}},
     cli::initCommand,
     "init DIR [--address 127.0.0.1] [--port 8443] [--host NAME] [--quota 50G] [--certificate FILE --key "
     "FILE]\n"
     "      [--connections-per-address 8] [--header-seconds 5]\n"
     "      создать папку данных, сертификат и hub.json для клиентов; параметры сохраняются.\n"
     "      --address 0.0.0.0 без --host: клиенты обращаются по адресу машины в локальной сети.\n"
     "      Сертификат, которому доверяет система, клиенты проверяют обычным образом, без отпечатка"},
    {"serve",
     {{"address", "port", "host", "quota", "connections-per-address", "header-seconds", "database",
       "database-connections"},
      {"quiet"}},
     cli::serveCommand,
     "serve DIR [--address ADDR] [--port N, 0 — любой свободный] [--host NAME] [--quota SIZE]\n"
     "      [--connections-per-address 8] [--header-seconds 5] [--quiet]\n"
     "      [--database postgresql://...] [--database-connections 8]\n"
     "      запустить хаб; параметры действуют до остановки. Каждый запрос — строка в stderr\n"
     "      (время, номер учётной записи, метод, маршрут, код, байты, мс); --quiet — без них.\n"
     "      --database — учётные записи, снимки и сеансы в PostgreSQL (иначе SQLite в DIR);\n"
     "      так несколько хабов делят одну базу и одну папку DIR. Также \"database\" в settings.json"},
    {"migrate",
     {{"to"}},
     cli::migrateCommand,
     "migrate DIR --to postgresql://...\n"
     "      перенести базу SQLite хаба в пустую базу PostgreSQL одной транзакцией; файлы остаются в DIR"},
    {"invite",
     {{"days", "database"}},
     cli::inviteCommand,
     "invite DIR [--days 7] [--database URL]\n      выдать одноразовый код приглашения"},
    {"invitations",
     {{"database"}, {}, 0, 2},
     cli::invitationsCommand,
     "invitations DIR [revoke КОД|НОМЕР] [--database URL]\n      перечислить приглашения; revoke — отозвать неиспользованное"},
    {"accounts",
     {{"database"}},
     cli::accountsCommand,
     "accounts DIR [--database URL]\n      перечислить учётные записи: снимки, объём, сеансы (users DIR — то же)"},
    {"users", {{"database"}}, cli::accountsCommand, "users DIR [--database URL]\n      то же, что accounts"},
    {"delete-account",
     {{"database"}, {}, 1, 1},
     cli::deleteAccountCommand,
     "delete-account DIR ЛОГИН [--database URL]\n      удалить учётную запись, её сеансы и снимки (файлы, которых нет у "
     "других)"},
    {"revoke-sessions",
     {{"database"}, {}, 1, 1},
     cli::revokeSessionsCommand,
     "revoke-sessions DIR ЛОГИН [--database URL]\n      завершить все сеансы учётной записи: устройства войдут заново"},
    {"delete-photo",
     {{"database"}, {}, 2, 2},
     cli::deletePhotoCommand,
     "delete-photo DIR ЛОГИН SHA [--database URL]\n      удалить один снимок учётной записи;\n"
     "      --database у этих команд — та же база PostgreSQL, что у serve (иначе из settings.json)"},
};

// The caller chooses the stream: standard output when help was asked for, standard error when it
// follows a mistake.
void printUsage(std::ostream& out) {
  out << "Использование: lumisafe-hub КОМАНДА ... (КОМАНДА --help — о команде; --version — версия)\n";
  for (const Command& command : kCommands) out << "  " << command.usage << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program name, so args[0] is the command.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The empty test comes first because the others read args[0]. These words are handled before the
  // table is consulted, so a command with such a name could not be reached.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // A run without arguments prints the same text as a help request but counts as a mistake: it
    // goes to standard error with status 2.
    printUsage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "lumisafe-hub " << LUMISAFE_VERSION << "\n";
    return 0;
  }
  std::map<std::string, CommandShape> shapes;
  for (const Command& command : kCommands) shapes[command.name] = command.shape;
  std::string problem;
  const std::optional<CommandLine> line = cli::readCommandLine(args, shapes, problem);
  if (!line) {
    std::cerr << problem << "\n";
    printUsage(std::cerr);
    return 2;
  }
  for (const Command& command : kCommands) {
    if (line->command != command.name) continue;
    // Must be tested before `run`: with help requested the parser skips the folder and argument
    // checks, and a command such as delete-account would read an argument that is not there.
    if (line->help) {
      std::cout << "Использование: lumisafe-hub " << command.usage << "\n";
      return 0;
    }
    return command.run(*line);
  }
  return 2;
}
