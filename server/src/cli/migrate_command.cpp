/*
 * Copies the folder's SQLite database into the PostgreSQL database given by --to and reports how
 * many rows of each kind were copied. Nothing here saves the new address to the folder's settings,
 * which is why the closing hint includes --database.
 */
#include "commands.hpp"
#include "server/sqlite_to_postgres.hpp"

#include <iostream>

namespace lumisafe::server::cli {

int migrateCommand(const CommandLine& line) {
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  const std::optional<std::string> target = line.option("to");
  // A missing option and an address of another kind get the same message, and the copy is not
  // started.
  if (!target || !isPostgresUrl(*target)) {
    std::cerr << "Нужен адрес базы: --to postgresql://...\n";
    return 2;
  }
  std::string problem;
  const std::optional<CopiedRows> copied = copySqliteToPostgres(folder->root(), *target, problem);
  if (!copied) {
    std::cerr << problem << "\n";
    return 1;
  }
  std::cout << "Перенесено в PostgreSQL: учётных записей " << copied->accounts << ", приглашений "
            << copied->invitations << ", сеансов " << copied->sessions << ", снимков " << copied->photos
            << ", миниатюр " << copied->thumbs << "\n"
            << "Файлы остались в " << folder->objects().string() << "; запуск: lumisafe-hub serve "
            << folder->root().string() << " --database URL\n";
  return 0;
}

}  // namespace lumisafe::server::cli
