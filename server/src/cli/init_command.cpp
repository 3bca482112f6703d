#include "commands.hpp"
#include "server/certificate_checks.hpp"

#include <filesystem>
#include <iostream>

namespace lumisafe::server::cli {
namespace {

// The hub's own certificate names the host clients use; one made for an earlier host is made again
// here, where the operator hands out a new hub.json anyway, and never at `serve`, where it would break
// every pinned client.
void renewOwnCertificateFor(const HubFolder& folder, const HubSettings& settings) {
  if (!settings.certificate.empty()) return;
  const std::filesystem::path certificate = folder.certificateFile(settings);
  std::error_code error;
  if (!std::filesystem::exists(certificate, error) || certificateCovers(certificate, folder.host(settings)))
    return;
  std::filesystem::remove(certificate, error);
  std::cout << "Сертификат хаба выпускается заново для " << folder.host(settings)
            << ": раздайте клиентам новый hub.json\n";
}

}  // namespace

int initCommand(const CommandLine& line) {
  std::optional<HubFolder> folder = prepareFolder(line);
  if (!folder) return 1;
  std::optional<HubSettings> settings = settingsWith(*folder, line);
  if (!settings) return 2;
  // Operator files are kept by absolute path: the hub may be started from another folder later.
  std::error_code error;
  if (!settings->certificate.empty())
    settings->certificate = std::filesystem::absolute(settings->certificate, error);
  if (!settings->key.empty()) settings->key = std::filesystem::absolute(settings->key, error);

  renewOwnCertificateFor(*folder, *settings);
  const std::optional<std::string> fingerprint = readyIdentity(*folder, *settings);
  if (!fingerprint || !openDatabase(*folder, line)) return 1;
  if (!folder->save(*settings)) {
    std::cerr << "Не удалось записать настройки в " << folder->root().string() << "\n";
    return 1;
  }
  const std::string pin = clientPin(*folder, *settings, *fingerprint);
  const std::optional<std::string> client =
      folder->writeClientConfig(folder->url(*settings, settings->port), pin);
  if (!client) {
    std::cerr << "Не удалось записать " << folder->clientConfig().string() << "\n";
    return 1;
  }
  std::cout << "Папка хаба: " << folder->root().string() << "\n"
            << "Отпечаток сертификата: " << *fingerprint << "\n"
            << (pin.empty()
                    ? "Сертификату доверяет система: клиенты проверяют его обычным образом, без отпечатка\n"
                    : "Клиенты сверяют отпечаток сертификата (он записан в hub.json)\n")
            << "Для клиентов (" << folder->clientConfig().string() << "):\n"
            << *client << "Запуск: lumisafe-hub serve " << folder->root().string() << "\n"
            << "Приглашение: lumisafe-hub invite " << folder->root().string() << "\n";
  return 0;
}

}  // namespace lumisafe::server::cli
