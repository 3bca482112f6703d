#pragma once

#include "backup/photo_sync.hpp"
#include "common/json.hpp"
#include "common/main_loop.hpp"
#include "common/worker_pool.hpp"
#include "core/engine_setup.hpp"
#include "core/hub_config.hpp"
#include "core/picture.hpp"
#include "core/restore.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe {

class OriginalCache;

class FileWatch;

// The application core: configuration, credentials, sign-in, settings and the state snapshot,
// backup scheduling, pictures from the hub and from the library.
//
// Threads: construction and the operations marked "main thread" belong to the main loop's thread.
// Those marked "blocks" do network or disk work: run them on a worker (common/async.hpp).
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> create(EngineSetup setup);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Installed by the front end; called on the main thread, at most ten times a second.
  std::function<void()> changed;

  const std::filesystem::path& support() const { return support_; }
  std::optional<HubConfig> hubConfig() const;
  const std::filesystem::path& resources() const { return setup_.resources; }
  std::shared_ptr<HubClient> hub() const;
  std::optional<std::string> account() const;
  // The client and whose it is, read together.
  HubAccess access() const;
  PhotoSync& sync() const { return *sync_; }
  std::shared_ptr<PhotoSync> syncHandle() const { return sync_; }
  const EngineSetup& setup() const { return setup_; }
  Restore& restore() const { return *restore_; }
  std::shared_ptr<Restore> restoreHandle() const { return restore_; }

  // A hub the user typed in, checked by connecting to it as the client would (blocks): returns it in the form
  // it is written, or throws VaultError with the text to show, the certificate's fingerprint when that is
  // what is wrong.
  HubConfig checkHub(const std::string& url, const std::string& fingerprint) const;
  // The hub the user set (page or command line): checks its form, writes the user's hub.json and takes it up
  // at once, signing out of another hub. Throws VaultError with the text to show. Returns false when the
  // environment or the resources' hub.json still decides, so the new file has no effect (main thread).
  bool setHub(const std::string& url, const std::string& fingerprint);
  // Where setHub writes.
  std::filesystem::path userHubFile() const;

  // The folders the library is read from, with consent; none without it (any thread).
  std::vector<std::filesystem::path> folders() const;
  // Asks again which folders to read, even after an earlier answer; `done` runs on the main thread.
  void changeFolders(std::function<void()> done);

  // Sign-in (blocks; throws VaultError) and sign-out (main thread).
  void signIn(const std::string& login, const std::string& password,
              const std::optional<std::string>& invite);
  void signOut();

  // Settings and the snapshot (main thread).
  Value snapshot() const;
  void set(const std::string& key, const Value& value);
  void setBackup(const std::string& key, const Value& value);

  // Scheduling and notification. update() may be called from any thread.
  void update();
  void start();
  void startBackup();

  // Brings the whole library back from the hub into `folder` on a worker; a restore going on already
  // is left alone. stopRestore keeps what was received for the next run. Any thread.
  void startRestore(const std::filesystem::path& folder, int jobs = RestoreOptions{}.jobs);
  void stopRestore();
  // Shows the folder of the current or last restore in the file manager; false when there is none or it is
  // gone. Only that folder, so the page can never have an arbitrary path opened. Main thread.
  bool openRestoreFolder();

  // Pictures from the hub (blocks).
  std::optional<Picture> picture(const std::string& kind, const std::string& sha) const;
  static std::string mime(std::string_view data) { return sniffMime(data); }
  // Saves an original into the Downloads folder under a free name; returns where (blocks; throws).
  std::filesystem::path saveOriginal(const std::string& sha, const std::string& name) const;

  // The local library (localList and localPicture block; openLocal returns at once, main thread).
  // localListJson is the list as compact JSON text, written without building a Value per asset.
  Value localList() const;
  std::string localListJson() const;
  std::optional<Picture> localPicture(const std::string& kind, const std::string& lid) const;
  void openLocal(const std::string& lid);

 private:
  explicit Engine(EngineSetup setup);
  void construct();
  void autoBackup();
  // After a run, on the main thread: a hub that went silent is asked now and then whether it is back.
  void runEnded();
  void watchHub(std::chrono::milliseconds delay);
  void askHub();
  void hubAnswered(std::uint64_t chain, bool answers);
  std::optional<std::string> keychainRead(const std::string& key) const;
  void keychainStore(const std::string& key, const std::optional<std::string>& value);
  static std::shared_ptr<HubClient> makeClient(const HubConfig& config, const std::string& token,
                                              const TransportOptions& transport);
  std::optional<HubConfig> resolveHubConfig() const;
  // Takes up the hub the files name now; a session with another hub ends (main thread).
  void adoptHubConfig();
  // Follows the user's hub.json as other programs (lumisafe-cli hub set) change it.
  void watchHubFile();

  EngineSetup setup_;
  std::filesystem::path support_;
  std::string cachePrefix_;  // the cache folder with a trailing "/": picture names are appended as text
  std::string service_;
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<PreferenceStore> defaults_;
  LibraryParts library_;
  std::shared_ptr<PhotoSync> sync_;
  std::shared_ptr<Restore> restore_;
  std::shared_ptr<OriginalCache> originals_;
  std::optional<MainLoop::TimerId> timer_;
  std::shared_ptr<FileWatch> hubFileWatch_;  // the user's hub.json
  std::optional<MainLoop::TimerId> hubReread_;
  // The one chain of questions to a silent hub (main thread): the next one's timer, or the one going out.
  struct HubWatch {
    std::optional<MainLoop::TimerId> timer;
    bool asking = false;
    std::size_t step = 0;     // how many were asked in this chain
    std::uint64_t chain = 0;  // grows when a chain ends early, so that an answer still on its way is dropped
  } hubWatch_;

  mutable std::mutex mutex_;  // guards hubConfig_, hub_, account_ and queued_
  std::optional<HubConfig> hubConfig_;
  std::shared_ptr<HubClient> hub_;
  std::optional<std::string> account_;
  bool queued_ = false;
};

}  // namespace lumisafe
