/*
 * Turns a command line into what the commands work with: an open folder, its settings, the
 * certificate's fingerprint and a database. Most functions here print the reason for a failure to
 * standard error and return an empty result, so a caller only has to choose its exit status. Saved
 * settings are the starting point and options replace single values in a copy, so the folder's
 * stored settings change only if a caller saves the result.
 */
#include "commands.hpp"

#include "server/certificate_checks.hpp"
#include "server/tls_identity.hpp"

#include <iostream>

namespace lumisafe::server::cli {

std::optional<HubFolder> prepareFolder(const CommandLine& line) {
  std::string problem;
  std::optional<HubFolder> folder = HubFolder::prepare(line.folder, problem);
  if (!folder) std::cerr << problem << "\n";
  return folder;
}

std::optional<HubFolder> openFolder(const CommandLine& line) {
  std::string problem;
  std::optional<HubFolder> folder = HubFolder::open(line.folder, problem);
  if (!folder) std::cerr << problem << "\n";
  return folder;
}

std::optional<HubSettings> settingsWith(const HubFolder& folder, const CommandLine& line) {
  HubSettings settings = folder.settings();
  // The text options are taken as they stand; only the numeric ones below can be refused.
  if (auto address = line.option("address")) settings.address = *address;
  if (auto host = line.option("host")) settings.host = *host;
  if (auto certificate = line.option("certificate")) settings.certificate = *certificate;
  if (auto key = line.option("key")) settings.key = *key;
  if (auto database = line.option("database")) settings.database = *database;
  // Reads an option that must parse, into `into`; false after telling which value does not.
  auto parse = [&line](const char* name, auto read, auto& into, const char* problem) {
    const std::optional<std::string> text = line.option(name);
    // An absent option is a success that leaves the saved value in place. The reader and the
    // target are generic, so the int readers and the 64-bit readSize share this code.
    if (!text) return true;
    const auto value = read(*text);
    if (!value)
      std::cerr << problem << *text << "\n";
    else
      into = *value;
    return value.has_value();
  };
  // The chain stops at the first value that does not parse, so one mistake is reported at a time,
  // and the partly changed copy is dropped.
  if (!parse("port", readPort, settings.port, "Неверный порт: ") ||
      !parse("quota", readSize, settings.quota, "Неверная квота (пример: 50G; 0 — без ограничения): ") ||
      !parse("connections-per-address", readCount, settings.connectionsPerAddress,
             "Неверное число соединений с одного адреса: ") ||
      !parse("header-seconds", readCount, settings.headerSeconds, "Неверное время на заголовки: ") ||
      !parse("database-connections", readCount, settings.databaseConnections,
             "Неверное число соединений с базой: "))
    return std::nullopt;
  return settings;
}

std::optional<std::string> readyIdentity(const HubFolder& folder, const HubSettings& settings) {
  std::string problem;
  // Must come before the fingerprint is read, because the certificate file may only come into
  // being here.
  if (!ensureIdentity(folder, settings, problem)) {
    std::cerr << problem << "\n";
    return std::nullopt;
  }
  std::optional<std::string> fingerprint = leafFingerprint(folder.certificateFile(settings));
  if (!fingerprint)
    std::cerr << "Сертификат не читается: " << folder.certificateFile(settings).string() << "\n";
  return fingerprint;
}

std::string clientPin(const HubFolder& folder, const HubSettings& settings, const std::string& fingerprint) {
  return systemTrusts(folder.certificateFile(settings), folder.host(settings)) ? std::string() : fingerprint;
}

std::unique_ptr<Storage> openDatabase(const HubFolder& folder, const HubSettings& settings) {
  std::string problem;
  // At least one connection is requested even if the folder's settings hold 0 or less; readCount
  // already guarantees that for a value from the command line.
  std::unique_ptr<Storage> db =
      openStorage(folder.root(), {settings.database, std::max(1, settings.databaseConnections)}, problem);
  if (!db) std::cerr << problem << "\n";
  return db;
}

std::unique_ptr<Storage> openDatabase(const HubFolder& folder, const CommandLine& line) {
  HubSettings settings = folder.settings();
  // Only the database address is taken from the line; the number of connections stays the one in
  // the folder's settings.
  if (auto database = line.option("database")) settings.database = *database;
  return openDatabase(folder, settings);
}

}  // namespace lumisafe::server::cli
