/*
 * Prints the accounts as tab-separated rows under a header, or a single sentence when there are
 * none.
 */
#include "commands.hpp"
#include "server/accounts.hpp"

#include <iostream>

namespace lumisafe::server::cli {

int accountsCommand(const CommandLine& line) {
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  std::unique_ptr<Storage> db = openDatabase(*folder, line);
  if (!db) return 1;
  const std::vector<AccountSummary> all = db->accounts();
  // An empty hub is not an error: the status stays 0 and no header is printed.
  if (all.empty()) {
    std::cout << "Учётных записей нет\n";
    return 0;
  }
  // The number is the one the request log shows.
  std::cout << "логин\tснимков\tобъём\tсеансов\tсоздана\tбайт\tномер\n";
  for (const AccountSummary& account : all) {
    // The size appears twice, rounded for reading and exact in the sixth column: 1536 bytes give
    // "1.5 КиБ" and 1536.
    std::cout << account.login << "\t" << account.photos << "\t"
              << sizeText(static_cast<std::uint64_t>(account.bytes)) << "\t" << account.sessions << "\t"
              << timeText(account.created) << "\t" << account.bytes << "\t" << account.id << "\n";
  }
  return 0;
}

}  // namespace lumisafe::server::cli
