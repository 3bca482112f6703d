#include "commands.hpp"

#include "server/schema.hpp"

#include <iostream>

namespace lumisafe::server::cli {

std::optional<HubFolder> openFolder(const CommandLine& line) {
  std::string problem;
  std::optional<HubFolder> folder = HubFolder::prepare(line.folder, problem);
  if (!folder) std::cerr << problem << "\n";
  return folder;
}

std::optional<HubSettings> settingsWith(const HubFolder& folder, const CommandLine& line) {
  HubSettings settings = folder.settings();
  if (auto address = line.option("address")) settings.address = *address;
  if (auto host = line.option("host")) settings.host = *host;
  if (auto certificate = line.option("certificate")) settings.certificate = *certificate;
  if (auto key = line.option("key")) settings.key = *key;
  if (auto port = line.option("port")) {
    const auto number = readPort(*port);
    if (!number) {
      std::cerr << "Неверный порт: " << *port << "\n";
      return std::nullopt;
    }
    settings.port = *number;
  }
  if (auto quota = line.option("quota")) {
    const auto bytes = readSize(*quota);
    if (!bytes) {
      std::cerr << "Неверная квота: " << *quota << " (пример: 50G; 0 — без ограничения)\n";
      return std::nullopt;
    }
    settings.quota = *bytes;
  }
  return settings;
}

std::optional<Database> openDatabase(const HubFolder& folder) {
  std::optional<Database> db = Database::open(folder.database());
  if (!db || !ensureSchema(*db)) {
    std::cerr << "Не удалось открыть базу " << folder.database().string() << "\n";
    return std::nullopt;
  }
  return db;
}

}  // namespace lumisafe::server::cli
