/*
 * Settles which hub the engine talks to and moves it to another one when the configuration
 * changes. checkHub() only tests a typed address, while setHub() writes it to the user's file.
 * That write and a change noticed by the file watch both end in adoptHubConfig(), which resolves
 * the configuration afresh and compares it with the one in use.
 */
#include "common/vault_error.hpp"
#include "core/engine.hpp"
#include "core/platform.hpp"
#include "file_watch.hpp"
#include "hub/hub_probe.hpp"
#include "hub/status_messages.hpp"

namespace lumisafe {
namespace {

// Writing a file is often several events (made, filled, closed, renamed into place): it is read once they
// are over.
constexpr std::chrono::milliseconds kSettleTime{300};

bool sameHub(const std::optional<HubConfig>& a, const std::optional<HubConfig>& b) {
  if (!a || !b) return !a && !b;
  return a->url == b->url && a->fingerprint == b->fingerprint;
}

std::optional<std::string> environmentUrl(const std::map<std::string, std::string>& environment) {
  const auto url = environment.find("LUMISAFE_HUB_URL");
  return url == environment.end() ? std::nullopt : std::optional<std::string>(url->second);
}

}  // namespace

std::optional<HubConfig> Engine::resolveHubConfig() const {
  return findHubConfig(environmentUrl(setup_.environment), setup_.resources / "hub.json", userHubFile());
}

std::filesystem::path Engine::userHubFile() const {
  return userHubConfigFile(setup_.environment);
}

HubConfig Engine::checkHub(const std::string& url, const std::string& fingerprint) const {
  const HubConfig wanted = checkedHubConfig(url, fingerprint);
  // Searched without the user's file, so a hit can only come from the environment or the build,
  // which outrank a typed hub; it is refused before the probe.
  if (findHubConfig(environmentUrl(setup_.environment), setup_.resources / "hub.json"))
    throw VaultError(std::string(kHubSetByBuild));
  const HubProbe probe = probeHub(wanted.url, wanted.fingerprint, setup_.transport);
  switch (probe.outcome) {
    case HubProbe::Outcome::reached:
      return wanted;
    case HubProbe::Outcome::mismatch:
      throw VaultError("Отпечаток не совпадает с сертификатом сервера: " + probe.fingerprint);
    case HubProbe::Outcome::untrusted:
      throw VaultError(
          "Сертификат сервера не заверен признанным центром. Если сервер выпустил его сам, "
          "укажите отпечаток: " +
          probe.fingerprint);
    case HubProbe::Outcome::unreachable:
      break;
  }
  throw VaultError(std::string(kNoConnection));
}

bool Engine::setHub(const std::string& url, const std::string& fingerprint) {
  const HubConfig wanted = checkedHubConfig(url, fingerprint);
  writeHubConfig(userHubFile(), wanted);
  adoptHubConfig();
  const std::optional<HubConfig> now = hubConfig();
  // False when the file was written but a source of higher rank still decides.
  return now && now->url == wanted.url && now->fingerprint == wanted.fingerprint;
}

void Engine::adoptHubConfig() {
  const std::optional<HubConfig> now = resolveHubConfig();
  bool another = false;
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    // Signed in at hub A with B now resolved, both flags are set and the account is signed out;
    // without a client only update() runs. Rereading an unchanged hub sets neither flag.
    moved = !sameHub(now, hubConfig_);
    another = hub_ && moved;
    hubConfig_ = now;
  }
  // A token is good only at the hub that gave it; what was backed up there says nothing about the new one.
  if (another)
    signOut();
  else if (moved)
    update();
}

void Engine::watchHubFile() {
  std::weak_ptr<Engine> weak = weak_from_this();
  hubFileWatch_ = std::make_shared<FileWatch>(userHubFile(), [weak] {
    auto self = weak.lock();
    // A pending reread absorbs further events, and the delay runs from the first one: with others
    // 50 and 120 ms later, there is still one read, due at 300 ms.
    if (!self || self->hubReread_) return;
    self->hubReread_ = self->setup_.loop->postAfter(kSettleTime, [weak] {
      if (auto engine = weak.lock()) {
        engine->hubReread_.reset();
        engine->adoptHubConfig();
      }
    });
  });
}

}  // namespace lumisafe
