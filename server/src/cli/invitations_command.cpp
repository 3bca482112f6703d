/*
 * Lists the invitations with their state, or withdraws one when "revoke" and its code or number
 * follow the folder. Both paths share the opened database and a single clock, which also decides
 * what counts as expired in the list.
 */
#include "commands.hpp"
#include "server/clock.hpp"
#include "server/invitations.hpp"

#include <iostream>

namespace lumisafe::server::cli {
namespace {

// Use is tested before expiry, so a used invitation still shows as used after its term. An unused
// one has `used` at 0 and is expired from the very millisecond `expires` names.
std::string stateOf(const InvitationSummary& invitation, std::int64_t now) {
  if (invitation.used > 0)
    return "использовано " + timeText(invitation.used) +
           (invitation.login.empty() ? "" : ", " + invitation.login);
  return invitation.expires <= now ? "истекло" : "действует";
}

}  // namespace

int invitationsCommand(const CommandLine& line) {
  // The command's shape allows 0 to 2 arguments, so "revoke" without a target, or another word,
  // gets through the parser and is stopped here. Past this test there are either no arguments or
  // exactly "revoke" and a target.
  if (!line.arguments.empty() && (line.arguments[0] != "revoke" || line.arguments.size() != 2)) {
    std::cerr << "Использование: lumisafe-hub invitations DIR [revoke КОД|НОМЕР]\n";
    return 2;
  }
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  std::unique_ptr<Storage> db = openDatabase(*folder, line);
  if (!db) return 1;
  const Clock clock = systemClock();
  const Invitations invitations(*db, clock);
  if (!line.arguments.empty()) {
    // Each case returns, so the list below is printed only when no arguments were given.
    switch (invitations.revoke(line.arguments[1])) {
      case Revocation::Revoked:
        std::cout << "Приглашение отозвано\n";
        return 0;
      case Revocation::Used:
        std::cerr << "Приглашение уже использовано\n";
        return 1;
      case Revocation::Unknown:
        std::cerr << "Нет такого приглашения: " << line.arguments[1] << "\n";
        return 1;
    }
  }
  const std::vector<InvitationSummary> all = invitations.list();
  if (all.empty()) {
    std::cout << "Приглашений нет\n";
    return 0;
  }
  // Read once, so all rows are judged against the same moment.
  const std::int64_t now = clock();
  std::cout << "номер\tвыдано\tдо\tсостояние\n";
  for (const InvitationSummary& invitation : all)
    std::cout << invitation.id << "\t" << timeText(invitation.created) << "\t" << timeText(invitation.expires)
              << "\t" << stateOf(invitation, now) << "\n";
  return 0;
}

}  // namespace lumisafe::server::cli
