#include "core/engine.hpp"
#include "core/platform.hpp"

namespace lumisafe {

std::optional<HubConfig> Engine::resolveHubConfig() const {
  const auto& env = setup_.environment;
  const auto hubUrl = env.find("LUMISAFE_HUB_URL");
  return findHubConfig(hubUrl == env.end() ? std::nullopt : std::optional<std::string>(hubUrl->second),
                       setup_.resources / "hub.json", userHubFile());
}

std::filesystem::path Engine::userHubFile() const { return userHubConfigFile(setup_.environment); }

bool Engine::setHub(const std::string& url, const std::string& fingerprint) {
  const HubConfig wanted = checkedHubConfig(url, fingerprint);
  writeHubConfig(userHubFile(), wanted);
  const std::optional<HubConfig> now = resolveHubConfig();
  bool another = false;
  {
    std::lock_guard lock(mutex_);
    another = hub_ && (!now || now->url != hubConfig_->url || now->fingerprint != hubConfig_->fingerprint);
    hubConfig_ = now;
  }
  // A token is good only at the hub that gave it; what was backed up there says nothing about the new one.
  if (another) signOut();
  else update();
  return now && now->url == wanted.url && now->fingerprint == wanted.fingerprint;
}

}  // namespace lumisafe
