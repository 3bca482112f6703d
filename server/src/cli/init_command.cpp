#include "commands.hpp"

#include <filesystem>
#include <iostream>

namespace lumisafe::server::cli {

int initCommand(const CommandLine& line) {
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  std::optional<HubSettings> settings = settingsWith(*folder, line);
  if (!settings) return 2;
  // Operator files are kept by absolute path: the hub may be started from another folder later.
  std::error_code error;
  if (!settings->certificate.empty()) settings->certificate = std::filesystem::absolute(settings->certificate, error);
  if (!settings->key.empty()) settings->key = std::filesystem::absolute(settings->key, error);

  const std::optional<std::string> fingerprint = readyIdentity(*folder, *settings);
  if (!fingerprint || !openDatabase(*folder)) return 1;
  if (!folder->save(*settings)) {
    std::cerr << "Не удалось записать настройки в " << folder->root().string() << "\n";
    return 1;
  }
  const std::optional<std::string> client = folder->writeClientConfig(folder->url(*settings, settings->port), *fingerprint);
  if (!client) {
    std::cerr << "Не удалось записать " << folder->clientConfig().string() << "\n";
    return 1;
  }
  std::cout << "Папка хаба: " << folder->root().string() << "\n"
            << "Отпечаток сертификата: " << *fingerprint << "\n"
            << "Для клиентов (" << folder->clientConfig().string() << "):\n"
            << *client << "Запуск: lumisafe-hub serve " << folder->root().string() << "\n"
            << "Приглашение: lumisafe-hub invite " << folder->root().string() << "\n";
  return 0;
}

}  // namespace lumisafe::server::cli
