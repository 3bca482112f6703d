#pragma once

// Small facts of the machine Lumisafe runs on: where its folders are, what the host is called,
// what type a file is. Functions that depend on the environment take a copy of it, read once.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The application's own name: it names the support and settings folders, and is the keychain
// service outside test mode.
inline constexpr std::string_view kAppName = "Lumisafe";

using Environment = std::map<std::string, std::string>;

// The process environment as it is now.
Environment processEnvironment();

// $HOME, else the user's entry in the password database.
std::filesystem::path homeFolder(const Environment& environment);
// $XDG_DATA_HOME when it is an absolute path (relative ones are invalid), else ~/.local/share.
std::filesystem::path dataHome(const Environment& environment);
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configHome(const Environment& environment);

// The support folder: in test mode (LUMISAFE_SUPPORT present) its value, taken from the current
// folder when relative; otherwise <data home>/Lumisafe.
std::filesystem::path supportFolder(const Environment& environment);

// The settings file of the standard store (<config home>/Lumisafe/settings.json) or of a named
// suite (<config home>/<suite>/settings.json).
std::filesystem::path preferenceFile(const Environment& environment, const std::optional<std::string>& suite);

// The hub.json the user wrote (lumisafe-cli hub set, or the page's form): <config home>/lumisafe/hub.json,
// and in test mode (LUMISAFE_SUPPORT present) <config home>/lumisafe.test/hub.json, beside the test suite's
// settings, so that a test never reads or replaces the user's own.
std::filesystem::path userHubConfigFile(const Environment& environment);

// This program's own file, as the kernel knows it.
std::filesystem::path currentExecutable();

// The folder that holds web/ and hub.json: LUMISAFE_RESOURCES when set; otherwise share/lumisafe
// in the nearest folder above the executable that has one (<prefix>/bin/lumisafe finds
// <prefix>/share/lumisafe, and a program anywhere in a build tree finds the build tree's own);
// <executable's folder>/../share/lumisafe when there is none.
std::filesystem::path resourcesFolder(const Environment& environment,
                                      const std::filesystem::path& executable = currentExecutable());

// The user's download folder (XDG_DOWNLOAD_DIR of the user-dirs file), else ~/Downloads.
std::filesystem::path downloadsFolder();

// The MIME type shared-mime-info gives a file by its name and, when given, its first bytes;
// "application/octet-stream" when it knows none.
std::string mimeTypeOf(const std::string& fileName, std::string_view bytes = {});

}  // namespace lumisafe
