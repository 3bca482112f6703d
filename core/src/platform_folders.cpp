/*
 * Works out where the user's data, settings and downloads live. The environment is passed in as a
 * map, so a caller can hand over its own variables in place of those processEnvironment()
 * collects. The data and settings paths build on one another: an absolute XDG variable wins, and
 * otherwise the path hangs off homeFolder(). The downloads folder alone is asked of GLib and
 * ignores the map. Paths are only composed here; no folder is created.
 */
#include "core/platform.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace lumisafe {
namespace {

std::optional<std::string> lookup(const Environment& environment, const std::string& name) {
  auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

// A relative value counts as unset: XDG_DATA_HOME=data gives `otherwise`.
std::filesystem::path absoluteOr(const Environment& environment, const std::string& name,
                                 const std::filesystem::path& otherwise) {
  auto value = lookup(environment, name);
  if (value && std::filesystem::path(*value).is_absolute()) return *value;
  return otherwise;
}

}  // namespace

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // The first '=' ends the name, so "A=b=c" is stored as A with the value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

std::filesystem::path homeFolder(const Environment& environment) {
  if (auto home = lookup(environment, "HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // checked. pw_dir points into `buffer`; building the returned path copies it before the buffer
  // goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::filesystem::path dataHome(const Environment& environment) {
  return absoluteOr(environment, "XDG_DATA_HOME", homeFolder(environment) / ".local" / "share");
}

std::filesystem::path configHome(const Environment& environment) {
  return absoluteOr(environment, "XDG_CONFIG_HOME", homeFolder(environment) / ".config");
}

std::filesystem::path supportFolder(const Environment& environment) {
  if (auto folder = lookup(environment, "LUMISAFE_SUPPORT")) {
    // Made absolute now, so that a later change of the current folder does not move it.
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(*folder, ignored);
    // On failure absolute() gives an empty path, and the value is then used as it was set.
    return absolute.empty() ? std::filesystem::path(*folder) : absolute;
  }
  return dataHome(environment) / kAppName;
}

std::filesystem::path preferenceFile(const Environment& environment, const std::optional<std::string>& suite) {
  return configHome(environment) / (suite ? std::filesystem::path(*suite) : std::filesystem::path(kAppName)) /
         "settings.json";
}

std::filesystem::path userHubConfigFile(const Environment& environment) {
  // The variable's presence alone switches the folder, whatever its value, which keeps such a run
  // away from the usual hub.json.
  return configHome(environment) / (environment.contains("LUMISAFE_SUPPORT") ? "lumisafe.test" : "lumisafe") /
         "hub.json";
}

std::filesystem::path downloadsFolder() {
  // Null when no such folder is configured. The string belongs to GLib and must not be freed here.
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace lumisafe
