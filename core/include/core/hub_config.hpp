#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// Why a hub the user sets is not taken up: the build's own hub.json or the environment names another.
inline constexpr std::string_view kHubSetByBuild = "Сервер задан в настройках этой сборки, и они важнее";

// The hub this installation talks to.
struct HubConfig {
  std::string url;
  std::string fingerprint;  // empty: the system's authorities decide
};

// Whether a text is usable as the hub's base URL: absolute https with a host, or plain http only
// to this machine (127.0.0.0/8, ::1, localhost), since over http the token travels in the clear.
bool isHubUrl(std::string_view text);

// The hub from the environment's URL (when present and usable, with no fingerprint), else from the
// resources' hub.json, else from the user's own hub.json (empty path: none). A hub.json is an object
// whose every member is a string, with a usable "url" and a "fingerprint".
std::optional<HubConfig> findHubConfig(const std::optional<std::string>& environmentUrl,
                                       const std::filesystem::path& hubJson,
                                       const std::filesystem::path& userHubJson = {});

// A hub the user typed in: an https address with a host, and a fingerprint that is empty or 64
// hexadecimal digits once colons and spaces are taken out (the form a browser or openssl shows).
// Returns it trimmed, the fingerprint in lower case without separators; throws VaultError with the
// text the user sees.
HubConfig checkedHubConfig(std::string_view url, std::string_view fingerprint);

// Writes `config` as a hub.json at `file`, making its folder; replaces the file in one step, so a
// reader never sees half of it. Throws VaultError when it cannot.
void writeHubConfig(const std::filesystem::path& file, const HubConfig& config);

}  // namespace lumisafe
