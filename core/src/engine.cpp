/*
 * Assembles an engine from its setup and hands out the current hub client, account and hub
 * configuration as copies taken under one mutex. Construction resolves the hub first, since a
 * client is made only when both a hub and a stored token exist. Backup and restore then reach the
 * client through callbacks at the moment they need it, so a later change of hub or account is seen
 * without rebuilding them.
 */
#include "core/engine.hpp"

#include "core/platform.hpp"
#include "original_cache.hpp"

#include <system_error>

namespace lumisafe {

std::shared_ptr<Engine> Engine::create(EngineSetup setup) {
  std::shared_ptr<Engine> engine(new Engine(std::move(setup)));
  // Done once the shared pointer exists: inside the constructor weak_from_this() would give an
  // empty pointer, and the callbacks made from it would do nothing.
  engine->construct();
  return engine;
}

Engine::Engine(EngineSetup setup) : setup_(std::move(setup)) {}

Engine::~Engine() {
  if (timer_) setup_.loop->cancel(*timer_);
  if (hubWatch_.timer) setup_.loop->cancel(*hubWatch_.timer);
}

void Engine::construct() {
  const auto& env = setup_.environment;
  const bool testMode = env.contains("LUMISAFE_SUPPORT");
  support_ = supportFolder(env);
  std::error_code ignored;
  // A failure here is not fatal: start-up goes on without the cache folder.
  std::filesystem::create_directories(support_ / "cache", ignored);
  cachePrefix_ = (support_ / "cache").string() + "/";
  originals_ = std::make_shared<OriginalCache>(support_ / "cache" / "originals");

  service_ = testMode ? "Lumisafe.test" : "Lumisafe";
  keychain_ = setup_.keychain(service_);
  defaults_ = setup_.preferences(testMode ? std::optional<std::string>("lumisafe.test") : std::nullopt);
  defaults_->registerFallbacks(Value{{"enabled", true}, {"accent", "#e0407a"}, {"theme", "system"}});

  hubConfig_ = resolveHubConfig();
  watchHubFile();

  if (auto token = keychainRead("token"); token && hubConfig_) {
    hub_ = makeClient(*hubConfig_, *token, setup_.transport);
    account_ = keychainRead("login");
  }

  library_ = setup_.library(support_);
  // The engine owns both the backup and the restore, so their callbacks hold it weakly; a shared
  // pointer would form a cycle and keep the engine alive for good.
  std::weak_ptr<Engine> weak = weak_from_this();
  sync_ = std::make_shared<PhotoSync>(
      support_ / "backup.json",
      [weak]() -> HubAccess {
        auto self = weak.lock();
        return self ? self->access() : HubAccess{};
      },
      *setup_.loop, library_.library, library_.authorization, setup_.keepAwake, setup_.sync);
  sync_->setChanged([weak] {
    if (auto self = weak.lock()) self->update();
  });
  restore_ = std::make_shared<Restore>([weak]() -> std::shared_ptr<HubClient> {
    auto self = weak.lock();
    return self ? self->hub() : nullptr;
  });
  // Called on the restore's own threads: the engine is told on its main loop.
  restore_->setChanged([weak, loop = setup_.loop] {
    loop->post([weak] {
      if (auto self = weak.lock()) self->update();
    });
  });
  // Restored signed in as someone other than the store's owner: what the page shows starts from nothing.
  if (const HubAccess signedIn = access(); signedIn.client) sync_->claim(signedIn.owner());
}

std::shared_ptr<HubClient> Engine::makeClient(const HubConfig& config, const std::string& token,
                                              const TransportOptions& transport) {
  return std::make_shared<HubClient>(config.url, config.fingerprint, token, transport);
}

std::optional<HubConfig> Engine::hubConfig() const {
  std::lock_guard lock(mutex_);
  return hubConfig_;
}

std::shared_ptr<HubClient> Engine::hub() const {
  std::lock_guard lock(mutex_);
  return hub_;
}

HubAccess Engine::access() const {
  std::lock_guard lock(mutex_);
  // Without a client the access is empty even when an account or a hub is known. The three values
  // are read under one lock, so they belong to the same moment.
  if (!hub_) return {};
  return {hub_, account_.value_or(""), hubConfig_ ? hubConfig_->fingerprint : ""};
}

std::optional<std::string> Engine::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

std::optional<std::string> Engine::keychainRead(const std::string& key) const { return keychain_->read(key); }

void Engine::keychainStore(const std::string& key, const std::optional<std::string>& value) {
  if (value) keychain_->store(key, *value);
  else keychain_->remove(key);
}

}  // namespace lumisafe
