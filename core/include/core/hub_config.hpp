#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The hub this installation talks to.
struct HubConfig {
  std::string url;
  std::string fingerprint;  // empty: the system's authorities decide
};

// Whether a text is usable as the hub's base URL: absolute https with a host, or plain http only
// to this machine (127.0.0.0/8, ::1, localhost), since over http the token travels in the clear.
bool isHubUrl(std::string_view text);

// The hub from the environment's URL (when present and usable, with no fingerprint), else from
// hub.json: an object whose every member is a string, with a usable "url" and a "fingerprint".
std::optional<HubConfig> findHubConfig(const std::optional<std::string>& environmentUrl,
                                       const std::filesystem::path& hubJson);

}  // namespace lumisafe
