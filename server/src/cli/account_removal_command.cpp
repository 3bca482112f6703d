/*
 * Carries out the three commands that remove something: an account, its sessions or one of its
 * photos. Each passes a shared helper two callbacks, one that makes the storage call and one that
 * prints the counts when it succeeds. The helper opens the folder, then the database, and turns
 * the outcome into a message and an exit status. The arguments are indexed without a length check
 * here, because readCommandLine has already held them to the counts in the command's shape.
 */
#include "commands.hpp"
#include "server/account_removal.hpp"
#include "common/content_hash.hpp"

#include <functional>
#include <iostream>

namespace lumisafe::server::cli {
namespace {

// Opens the folder and its database, runs `act` and tells the operator what came of it.
int withDatabase(const CommandLine& line,
                 const std::function<RemovalResult(const HubFolder&, Storage&)>& act,
                 const std::function<void(const RemovalResult&)>& report) {
  // The folder comes first because the database is found through its settings. Both openers have
  // already printed the reason for a failure, so only the status is left to return.
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  std::unique_ptr<Storage> db = openDatabase(*folder, line);
  if (!db) return 1;
  const RemovalResult result = act(*folder, *db);
  switch (result.outcome) {
    case Removal::Done:
      report(result);
      return 0;
    case Removal::NoAccount:
      std::cerr << "Нет учётной записи " << line.arguments[0] << "\n";
      return 1;
    // This case reads a second argument, so only an action whose command requires two may return
    // NoPhoto; the one-argument commands would index past the end.
    case Removal::NoPhoto:
      std::cerr << "У " << line.arguments[0] << " нет снимка " << line.arguments[1] << "\n";
      return 1;
    case Removal::Failed:
      break;
  }
  std::cerr << "Не удалось записать изменения в " << folder->database().string() << "\n";
  return 1;
}

}  // namespace

int deleteAccountCommand(const CommandLine& line) {
  return withDatabase(
      line,
      [&line](const HubFolder& folder, Storage& db) {
        return db.removeAccount(ObjectStore(folder.objects()), folder.uploads(), line.arguments[0]);
      },
      [&line](const RemovalResult& result) {
        std::cout << "Учётная запись " << line.arguments[0] << " удалена: снимков " << result.photos
                  << ", файлов удалено " << result.objects << ", сеансов завершено " << result.sessions
                  << "\n";
      });
}

int revokeSessionsCommand(const CommandLine& line) {
  return withDatabase(
      line, [&line](const HubFolder&, Storage& db) { return db.endSessions(line.arguments[0]); },
      [&line](const RemovalResult& result) {
        std::cout << "Сеансов " << line.arguments[0] << " завершено: " << result.sessions << "\n";
      });
}

int deletePhotoCommand(const CommandLine& line) {
  // Checked before anything is opened, so a mistyped hash costs no database work and ends with 2,
  // the status for a wrong command line, rather than 1.
  if (!isContentHash(line.arguments[1])) {
    std::cerr << "SHA — 64 строчные шестнадцатеричные цифры: " << line.arguments[1] << "\n";
    return 2;
  }
  return withDatabase(
      line,
      [&line](const HubFolder& folder, Storage& db) {
        return db.removePhotoOf(ObjectStore(folder.objects()), line.arguments[0], line.arguments[1]);
      },
      [&line](const RemovalResult& result) {
        std::cout << "Снимок " << line.arguments[1] << " удалён у " << line.arguments[0]
                  << (result.objects > 0 ? "; файл удалён\n" : "; файл остался: он есть у других\n");
      });
}

}  // namespace lumisafe::server::cli
