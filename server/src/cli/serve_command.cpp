#include "commands.hpp"
#include "server/hub_server.hpp"

#include <csignal>
#include <iostream>

namespace lumisafe::server::cli {

int serveCommand(const CommandLine& line) {
  std::optional<HubFolder> folder = openFolder(line);
  if (!folder) return 1;
  std::optional<HubSettings> settings = settingsWith(*folder, line);
  if (!settings) return 2;
  const std::optional<std::string> fingerprint = readyIdentity(*folder, *settings);
  if (!fingerprint) return 1;

  // SIGINT and SIGTERM are taken by sigwait below, never by a handler: blocked before any thread starts,
  // so every thread of the server inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string problem;
  std::unique_ptr<HubServer> hub = HubServer::start(optionsFor(*folder, *settings), problem);
  if (!hub) {
    std::cerr << problem << "\n";
    return 1;
  }
  const std::string url = folder->url(*settings, hub->port());
  const std::optional<std::string> client = folder->writeClientConfig(url, *fingerprint);
  std::cout << "Хаб Lumisafe слушает " << url << "\n"
            << "Отпечаток сертификата: " << *fingerprint << "\n";
  if (client) std::cout << "Для клиентов (" << folder->clientConfig().string() << "):\n" << *client;
  else std::cout << "Не удалось записать " << folder->clientConfig().string() << "\n";
  std::cout << "Готов. Остановить: Ctrl+C" << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  hub->stop();
  std::cout << "Остановлен" << std::endl;
  return 0;
}

}  // namespace lumisafe::server::cli
