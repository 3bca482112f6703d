#pragma once

#include "server/clock.hpp"
#include "server/connection_limits.hpp"
#include "server/database.hpp"
#include "server/hub_folder.hpp"
#include "server/password_hash.hpp"
#include "server/rate_limiter.hpp"
#include "server/storage.hpp"
#include "server/uploads.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumisafe::server {

// Everything that shapes one running hub. `optionsFor` fills it from a data folder's settings; tests
// change what they need (a free port, low hashing costs, their own clock, a full disk).
struct HubOptions {
  std::filesystem::path folder;
  std::filesystem::path certificate;
  std::filesystem::path key;
  std::string address = "127.0.0.1";
  int port = 8443;  // 0: any free port
  SpaceRules space;
  RateLimit attemptsPerAddress{10, 6000};  // register and login attempts
  RateLimit failuresPerLogin{5, 60000};    // wrong keys for one login
  PasswordCost passwordCost;
  int threads = 16;
  ConnectionLimits connections;
  // How long an idle kept-alive connection stays open: the client sends chunks back to back, and a new
  // TLS connection costs a few milliseconds.
  int keepAliveSeconds = 5;
  std::int64_t partialLifetimeMs =
      7LL * 24 * 3600 * 1000;  // untouched partial uploads are removed after this
  Clock clock = systemClock();
  // The records' database: the folder's SQLite file unless a PostgreSQL URL is given.
  StorageChoice storage;
  // Runs once a SQLite database is open, before the hub serves; tests make it refuse to grow, as on a full
  // disk.
  std::function<void(const Database&)> databaseOpened;
  // Gets one line for every answered request (see request_log.hpp), from one of the event-loop threads;
  // none: no log.
  std::function<void(const std::string&)> requestLog;
};

HubOptions optionsFor(const HubFolder& folder, const HubSettings& settings);

// The hub: HTTPS on an event loop (Boost.Beast over Boost.Asio, OpenSSL), serving the routes of the
// Lumisafe API from a prepared data folder. Connections hold no thread; the routes' work runs on a pool
// of `threads` threads.
class HubServer {
 public:
  // Opens the database and the identity and starts listening on a thread of its own; none with
  // `problem` set when it cannot (the port is taken, the certificate does not load...).
  static std::unique_ptr<HubServer> start(HubOptions options, std::string& problem);
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  int port() const;
  // Stops accepting, finishes the requests under way and returns; also done by the destructor.
  void stop();

  struct Parts;

 private:
  explicit HubServer(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace lumisafe::server
