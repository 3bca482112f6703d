/*
 * Creates a one-time invitation, valid for 7 days unless --days says otherwise, and prints its
 * code and expiry.
 */
#include "commands.hpp"
#include "server/clock.hpp"
#include "server/invitations.hpp"

#include <charconv>
#include <iostream>

namespace lumisafe::server::cli {

int inviteCommand(const CommandLine& line) {
  int days = 7;
  if (auto text = line.option("days")) {
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), days);
    // Text such as "7d" parses as 7 but leaves `end` before the end of the text, so it is refused;
    // a negative number parses and then fails the lower bound.
    if (error != std::errc() || end != text->data() + text->size() || days < 1 || days > 3650) {
      std::cerr << "Неверный срок: " << *text << " (целое число дней от 1 до 3650)\n";
      return 2;
    }
  }
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  std::unique_ptr<Storage> db = openDatabase(*folder, line);
  if (!db) return 1;
  const Invitations invitations(*db, systemClock());
  // The days are widened to 64 bits before multiplying: 3650 days are 315360000000 ms, far beyond
  // a 32-bit int.
  const std::optional<Invitation> invitation =
      invitations.create(static_cast<std::int64_t>(days) * 24 * 3600 * 1000);
  if (!invitation) {
    std::cerr << "Не удалось записать приглашение\n";
    return 1;
  }
  std::cout << "Код приглашения: " << invitation->code << "\n"
            << "Действует до: " << timeText(invitation->expires) << ", один раз\n";
  return 0;
}

}  // namespace lumisafe::server::cli
