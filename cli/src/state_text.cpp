/*
 * Renders the state snapshot as four lines of Russian text, with stateText picking the fields and
 * the two helpers wording the time and the permission. The snapshot is const, so looking up a key
 * cannot add it: the keys read here must already be there, and get() throws when a value has
 * another type.
 */
#include "state_text.hpp"

#include <ctime>

namespace lumisafe::cli {
namespace {

// "2026-12-16 23:05" in local time, from milliseconds since 1970.
std::string localTime(double milliseconds) {
  const auto when = static_cast<std::time_t>(milliseconds / 1000);
  std::tm local{};
  char text[32] = "";
  // The buffer starts empty, so a time that cannot be converted gives an empty string.
  if (localtime_r(&when, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Any value other than the two named ones gets the last wording.
std::string permissionText(const std::string& permission) {
  if (permission == "granted") return "доступ есть";
  if (permission == "denied") return "доступа нет";
  return "папки не названы (--library DIR)";
}

}  // namespace

std::string stateText(const Value& snapshot) {
  const Value& account = snapshot["account"];
  const Value& backup = snapshot["backup"];
  std::string text =
      "Вход: " + (account.is_string() ? account.get<std::string>() : std::string("не выполнен")) + "\n";
  text += std::string("Сервер: ") +
          (snapshot["hubReady"] == true ? "настроен" : "не настроен в этой сборке") + "\n";
  text += "Библиотека: " + permissionText(snapshot["permission"].get<std::string>()) + "\n";
  text += "Копирование: ";
  if (backup["running"] == true) {
    text += "идёт, " + std::to_string(backup["done"].get<std::int64_t>()) + " из " +
            std::to_string(backup["total"].get<std::int64_t>());
  } else {
    // Milliseconds since 1970; zero or less is shown as no backup yet.
    const double last = backup["last"].get<double>();
    text += last > 0 ? "последнее " + localTime(last) : std::string("ещё не было");
  }
  // Added whether or not a backup is running.
  const std::string error = backup["error"].get<std::string>();
  if (!error.empty()) text += ". " + error;
  return text + "\n";
}

}  // namespace lumisafe::cli
