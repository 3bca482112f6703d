#include "common/vault_error.hpp"
#include "core/engine.hpp"
#include "core/login_name.hpp"
#include "original_cache.hpp"

namespace lumisafe {

void Engine::signIn(const std::string& login, const std::string& password,
                    const std::optional<std::string>& invite) {
  const std::optional<HubConfig> config = hubConfig();
  if (!config) throw VaultError("Сервер не настроен в этой сборке");
  auto client = makeClient(*config, "", setup_.transport);
  const std::string name = normaliseLogin(login);
  const std::string device = setup_.deviceName();
  const AccountTokens tokens = invite ? client->registerAccount(name, password, *invite, device)
                                      : client->login(name, password, device);
  // A hub, or something in its place, that answered 200 without a token has not signed anyone in.
  if (tokens.token.empty()) throw VaultError("Сервер ответил без ключа входа");
  client->setToken(tokens.token);
  // The account is what keeps one person's backup records from another's on this computer: a hub that does
  // not name it is taken to mean the login it was given, never an unnamed account shared by everyone.
  const std::string account = tokens.email.empty() ? name : tokens.email;
  keychainStore("token", tokens.token);
  keychainStore("login", account);
  {
    std::lock_guard lock(mutex_);
    hub_ = client;
    account_ = account;
  }
  sync_->claim(access().owner());
  // The hub may have lost files since this account last signed in here: the first run asks.
  sync_->checkHubAtNextRun();
  update();
  if (!setup_.backupAfterSignIn) return;
  // Settings and the library's consent are read on the main thread.
  setup_.loop->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->autoBackup();
  });
}

void Engine::signOut() {
  if (auto client = hub()) {
    setup_.pool->submit([client] { client->raw("POST", "/v1/logout", nullptr); });
  }
  keychainStore("token", std::nullopt);
  keychainStore("login", std::nullopt);
  sync_->stop();
  // What the restore has fetched stays in its folder; the next one carries on from there.
  restore_->stop();
  {
    std::lock_guard lock(mutex_);
    hub_.reset();
    account_.reset();
  }
  // The originals seen in this session are the account's own; the next one starts with none.
  originals_->clear();
  update();
}

}  // namespace lumisafe
