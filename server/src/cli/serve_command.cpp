#include "commands.hpp"
#include "server/hub_server.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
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

  // Every connection is a descriptor, and an event loop holds thousands of them: the soft limit (often
  // 1024) is raised as far as the system lets this process.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  HubOptions options = optionsFor(*folder, *settings);
  if (!line.flag("quiet")) {
    // One write per line: stdio locks the stream, so lines from the server's threads never interleave.
    options.requestLog = [](const std::string& text) { std::fputs((text + "\n").c_str(), stderr); };
  }
  std::string problem;
  std::unique_ptr<HubServer> hub = HubServer::start(std::move(options), problem);
  if (!hub) {
    std::cerr << problem << "\n";
    return 1;
  }
  const std::string url = folder->url(*settings, hub->port());
  const std::optional<std::string> client =
      folder->writeClientConfig(url, clientPin(*folder, *settings, *fingerprint));
  std::cerr << "Отпечаток сертификата: " << *fingerprint << std::endl;
  std::cout << "Хаб Lumisafe слушает " << url << "\n";
  if (client)
    std::cout << "Для клиентов (" << folder->clientConfig().string() << "):\n" << *client;
  else
    std::cout << "Не удалось записать " << folder->clientConfig().string() << "\n";
  std::cout << "Готов. Остановить: Ctrl+C" << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  hub->stop();
  std::cout << "Остановлен" << std::endl;
  return 0;
}

}  // namespace lumisafe::server::cli
