/*
 * Builds the running hub from its options: storage, account and photo services, the TLS server
 * with its routes, and a background thread that clears abandoned uploads. The start function goes
 * through the steps that can fail one by one and reports the first failure in problem; accepting
 * clients comes after all of them. Parts holds every object on the heap, so the references between
 * them and the sweeper's pointer stay good when ownership passes to HubServer. Shutdown sets a
 * flag shared with the sweeper under a mutex, halts the server and joins the thread.
 */
#include "server/hub_server.hpp"

#include "connection_server.hpp"
#include "hub_services.hpp"
#include "route_table.hpp"
#include "server/accounts.hpp"
#include "server/database.hpp"
#include "server/invitations.hpp"
#include "server/object_store.hpp"
#include "server/photo_index.hpp"
#include "sqlite/sqlite_storage.hpp"
#include "server/sessions.hpp"
#include "server/upload_area.hpp"

#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumisafe::server {
namespace {

constexpr std::size_t kMostBody = 4u << 20;  // the client's chunk size; every other body is smaller
constexpr auto kSweepEvery = std::chrono::hours(1);

// The returned function has its own copy of the path and asks the system afresh on each call. It
// counts the blocks open to ordinary users: 1000 blocks of 4096 bytes give 4096000. An empty
// result means the space is unknown, not zero.
std::function<std::optional<std::uint64_t>()> diskSpaceOf(std::filesystem::path folder) {
  return [folder = std::move(folder)]() -> std::optional<std::uint64_t> {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  };
}

// The key is loaded after the certificate and then checked against it, so a mismatched pair fails
// here and not in a client's handshake.
bool loadIdentity(SSL_CTX& context, const HubOptions& options) {
  SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
  return SSL_CTX_use_certificate_chain_file(&context, options.certificate.c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(&context, options.key.c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(&context) == 1;
}

}  // namespace

HubOptions optionsFor(const HubFolder& folder, const HubSettings& settings) {
  HubOptions options;
  options.folder = folder.root();
  options.certificate = folder.certificateFile(settings);
  options.key = folder.keyFile(settings);
  options.address = settings.address;
  options.port = settings.port;
  options.space.quota = settings.quota;
  // Zero would refuse every client; each limit lets at least one thing through.
  options.connections.perAddress = std::max(1, settings.connectionsPerAddress);
  // Settings are in seconds, the server's limits in milliseconds: 10 becomes 10000, and 0 is first
  // raised to 1 and becomes 1000.
  options.connections.handshakeMs = std::max(1, settings.handshakeSeconds) * 1000;
  options.connections.headerMs = std::max(1, settings.headerSeconds) * 1000;
  options.connections.mostHeaders = std::max<std::size_t>(1, settings.mostHeaders);
  options.connections.mostHeaderBytes = std::max<std::size_t>(1, settings.mostHeaderBytes);
  options.storage = {settings.database, std::max(1, settings.databaseConnections)};
  return options;
}

// Everything the server owns, in the order it is built and the reverse of the order it goes away.
struct HubServer::Parts {
  // Members are initialised in the order of their declaration below, so one that refers to another
  // must be declared after it. The options come first because the rest are built from them.
  explicit Parts(HubOptions given, std::unique_ptr<Storage> storage)
      : options(std::move(given)),
        db(std::move(storage)),
        invitations(*db, options.clock),
        sessions(*db),
        passwords(options.passwordCost),
        accounts(*db, invitations, passwords, options.clock),
        index(*db),
        store(options.folder / "objects"),
        area(options.folder / "uploads"),
        uploads(*db, index, store, area, options.space, options.clock),
        addressAttempts(options.attemptsPerAddress, options.clock, db.get(), "address"),
        loginFailures(options.failuresPerLogin, options.clock, db.get(), "login"),
        services{accounts, sessions, index, store, uploads, addressAttempts, loginFailures, *db, options.folder},
        server([this](SSL_CTX& context) { return loadIdentity(context, options); }, options.connections,
               options.threads, std::max(1, options.keepAliveSeconds)) {}

  // Partial uploads nobody has continued for a while are given up, so they hold no room for ever.
  void sweep() {
    // Files last written before this moment count as abandoned; a lifetime of 60000 puts it one
    // minute back.
    area.sweep(std::filesystem::file_time_type::clock::now() -
               std::chrono::milliseconds(options.partialLifetimeMs));
  }

  void sweepUntilStopped() {
    std::unique_lock lock(mutex);
    // The wait ends with false after an hour, which leads to a sweep, and with true once stopped
    // is set. The predicate also covers stray wake-ups and a stop that came during a sweep.
    while (!stopping.wait_for(lock, kSweepEvery, [this] { return stopped; })) {
      // Sweeping without the lock lets stop set its flag at once instead of waiting for the disk.
      lock.unlock();
      sweep();
      lock.lock();
    }
  }

  HubOptions options;
  std::unique_ptr<Storage> db;
  Invitations invitations;
  Sessions sessions;
  PasswordHash passwords;
  Accounts accounts;
  PhotoIndex index;
  ObjectStore store;
  UploadArea area;
  Uploads uploads;
  RateLimiter addressAttempts;
  RateLimiter loginFailures;
  HubServices services;
  ConnectionServer server;
  int port = 0;
  std::thread sweeper;
  std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
};

std::unique_ptr<HubServer> HubServer::start(HubOptions options, std::string& problem) {
  if (sodium_init() < 0) {
    problem = "libsodium не запускается";
    return nullptr;
  }
  std::unique_ptr<Storage> db = openStorage(options.folder, options.storage, problem);
  if (!db) return nullptr;
  if (auto* sqlite = dynamic_cast<SqliteStorage*>(db.get()); sqlite && options.databaseOpened)
    options.databaseOpened(sqlite->database());
  // Must come before the options are moved into Parts. A function the caller supplied is kept.
  if (!options.space.freeSpace) options.space.freeSpace = diskSpaceOf(options.folder);
  auto parts = std::make_unique<Parts>(std::move(options), std::move(db));
  ConnectionServer& server = parts->server;
  if (!server.is_valid()) {
    problem = "Не удалось загрузить сертификат " + parts->options.certificate.string() + " и ключ " +
              parts->options.key.string();
    return nullptr;
  }
  server.setBodyLimit(kMostBody);
  installRoutes(server, parts->services, parts->options.requestLog);

  const HubOptions& o = parts->options;
  // Binding is separate from start, so a busy port is reported before any thread runs. What bind
  // returns is what port later reports.
  parts->port = server.bind(o.address, o.port);
  if (parts->port <= 0) {
    problem = "Не удалось занять адрес " + o.address + " и порт " + std::to_string(o.port);
    return nullptr;
  }
  // The thread waits a full interval before its first sweep, so leftovers of an earlier run are
  // cleared here.
  parts->sweep();
  // Stays valid after the move below, which hands over the pointer and leaves the object in place.
  Parts* raw = parts.get();
  server.start();
  parts->sweeper = std::thread([raw] { raw->sweepUntilStopped(); });
  return std::unique_ptr<HubServer>(new HubServer(std::move(parts)));
}

HubServer::HubServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HubServer::~HubServer() {
  stop();
}

int HubServer::port() const {
  return parts_->port;
}

// May be called again, as the destructor does: later calls see the flag and return. The lock is
// released before the join, because the sweeper needs it to wake up and finish.
void HubServer::stop() {
  {
    std::lock_guard lock(parts_->mutex);
    if (parts_->stopped) return;
    parts_->stopped = true;
  }
  parts_->stopping.notify_all();
  parts_->server.halt();
  if (parts_->sweeper.joinable()) parts_->sweeper.join();
}

}  // namespace lumisafe::server
