#pragma once

#include "backup/keep_awake.hpp"
#include "backup/library_authorization.hpp"
#include "backup/photo_library.hpp"
#include "backup/photo_sync.hpp"
#include "common/main_loop.hpp"
#include "common/worker_pool.hpp"
#include "core/keychain.hpp"
#include "core/preference_store.hpp"
#include "hub/hub_client.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe {

// The photo library and its consent, made once the support folder is known.
struct LibraryParts {
  std::shared_ptr<PhotoLibrary> library;
  std::shared_ptr<LibraryAuthorization> authorization;
};

// Everything the core takes from the machine it runs on. forThisMachine() gives the real services;
// tests replace what they must.
struct EngineSetup {
  MainLoop* loop = nullptr;    // the main thread's loop
  WorkerPool* pool = nullptr;  // background work: network, disk, the library
  std::map<std::string, std::string> environment;  // read once at construction
  std::filesystem::path resources;                 // holds web/ and hub.json
  std::function<std::shared_ptr<Keychain>(const std::string& service)> keychain;
  std::function<std::shared_ptr<PreferenceStore>(const std::optional<std::string>& suite)> preferences;
  std::function<LibraryParts(const std::filesystem::path& support)> library;
  std::shared_ptr<KeepAwake> keepAwake;
  std::function<std::string()> deviceName;
  std::function<std::filesystem::path()> downloads;
  std::function<void(const std::filesystem::path&)> openFile;  // in the default application; main thread
  std::shared_ptr<ConsentPrompt> consentPrompt;                 // asks the user for library access
  TransportOptions transport;                                   // for every HubClient the core makes
  PhotoSyncOptions sync;
  // Whether a sign-in starts a backup by itself. The command line backs up when told to, with its progress
  // shown: a sign-in that quietly ran a whole backup would hold the login command for as long as that takes.
  bool backupAfterSignIn = true;

  // The real services of this machine: libsecret, the settings files, the folder library, logind.
  // `namedFolders`: folders the user named to back up (the command line's consent); the desktop
  // shell asks with a dialog instead and replaces `consentPrompt`.
  static EngineSetup forThisMachine(MainLoop& loop, WorkerPool& pool,
                                    std::vector<std::filesystem::path> namedFolders = {});
};

}  // namespace lumisafe
