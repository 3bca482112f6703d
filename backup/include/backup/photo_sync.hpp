#pragma once

#include "backup/backup_owner.hpp"
#include "backup/backup_state.hpp"
#include "backup/file_stamp.hpp"
#include "backup/keep_awake.hpp"
#include "backup/library_authorization.hpp"
#include "backup/photo_library.hpp"
#include "backup/transfer_meter.hpp"
#include "common/main_loop.hpp"
#include "hub/hub_client.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumisafe {

// An asset a run could not back up, and why, in a few Russian words the user is shown.
struct FailedAsset {
  std::string name;    // the library's file name
  std::string reason;  // "не читается", "изменился во время чтения", "сервер отказал", ...
  friend bool operator==(const FailedAsset&, const FailedAsset&) = default;
};

// What a run has counted so far, for a front end that reports more than BackupState holds.
struct RunTally {
  static constexpr std::size_t kFailuresKept = 100;

  std::int64_t failed =
      0;  // assets that could not be backed up (export, hash or upload failed; a stop is no failure)
  std::int64_t bytesSent = 0;         // bytes of files the hub accepted, thumbnails not counted
  std::int64_t skipped = 0;           // assets with nothing to send: no usable resource, or an empty file
  std::vector<FailedAsset> failures;  // the first kFailuresKept of the failed assets, in the order met
  // Assets the run should have sent and did not: the failed ones and, when the hub stopped answering, every
  // one the run did not get to. A stop by the user leaves those out: they are not failures.
  std::int64_t notCopied = 0;
  bool hubSilent = false;  // the last upload the run tried got no answer at all from the hub
  bool cutShort = false;   // the run gave up before the end of the library, the hub not answering
  friend bool operator==(const RunTally&, const RunTally&) = default;
};

// The signed-in client and whose it is, read together so that they always match.
struct HubAccess {
  std::shared_ptr<HubClient> client;
  std::string account;  // the account's e-mail address; empty when unknown
  std::string pin;      // the hub certificate's pinned fingerprint, if any
  HubAccess() = default;
  // A client alone stands for an unnamed account on its hub.
  HubAccess(std::shared_ptr<HubClient> client) : client(std::move(client)) {}  // NOLINT: implicit on purpose
  HubAccess(std::shared_ptr<HubClient> client, std::string account, std::string pin)
      : client(std::move(client)), account(std::move(account)), pin(std::move(pin)) {}
  BackupOwner owner() const { return {client ? client->base() : std::string(), pin, account}; }
};

// How a check of the hub ended.
struct HubCheck {
  enum class Outcome {
    checked,     // the hub's listing was read whole
    notOffered,  // the hub has no listing (an older hub): nothing was checked
    failed,      // the listing could not be read whole; `error` says why, and nothing was forgotten
  };
  Outcome outcome = Outcome::failed;
  std::int64_t missing = 0;  // files the hub lacked: the assets backed up as them are sent again
  std::string error;
};

// What tests replace; a deployment leaves every member empty.
struct PhotoSyncOptions {
  // Where exports are made: empty means "exports" beside the store file. Whatever a run killed on the way
  // left there is removed by the next run.
  std::filesystem::path temporaryFolder;
  std::function<double()> clock;      // milliseconds since 1970; empty: the system clock
  std::optional<std::string> device;  // none: deviceName()
  // How long a request may move no byte before the run counts as stalled, and the clock that measures it
  // (empty: the steady clock).
  std::chrono::milliseconds stallAfter = kTransferStallAfter;
  std::function<TransferMeter::Clock::time_point()> steadyClock;
  // How often the page hears of a listing of the library while it lasts.
  std::chrono::milliseconds scanTell{500};
};

// The backup engine: sends every asset of the library that is not yet backed up to the hub, and remembers in
// a small store file ("backup.json") what is done.
//
// Threads: run() blocks and belongs on a worker thread (see common/async.hpp); the object must outlive it, so
// hold it by std::shared_ptr in the task. stop(), state(), lastRun(), known() and permission() may be called
// from any thread. `changed` always runs on the main loop's thread.
class PhotoSync {
 public:
  using HubSupplier = std::function<HubAccess()>;

  // Loads the store file; never fails and writes nothing.
  PhotoSync(std::filesystem::path storeURL, HubSupplier hub, MainLoop& loop,
            std::shared_ptr<PhotoLibrary> library, std::shared_ptr<LibraryAuthorization> authorization,
            std::shared_ptr<KeepAwake> keepAwake, PhotoSyncOptions options = {});
  PhotoSync(const PhotoSync&) = delete;
  PhotoSync& operator=(const PhotoSync&) = delete;

  // Copies, taken under one lock.
  BackupState state() const;
  double lastRun() const;
  std::map<std::string, std::string> known() const;
  // The content hash the hub holds for an asset key, or none when the asset is not backed up. Given what its
  // file looks like now, none as well when the file is not as it was when hashed (or that was not recorded):
  // it may have been edited since. Without a stamp (a library that cannot tell) the key alone decides.
  std::optional<std::string> knownHash(const std::string& key,
                                       const std::optional<FileStamp>& now = std::nullopt) const;
  // The current run's tally, or the last run's when none is going.
  RunTally tally() const;
  // The bytes of the current or last run, its speed and whether the hub stopped answering, at this moment.
  TransferProgress transfer() const;
  // How far the library's listing has got while a run waits for it; nothing going otherwise.
  ScanProgress scan() const;

  // Makes the store that of `owner`. For another hub or account than the store's, everything known, the last
  // run and its counts are forgotten (a run going for the previous owner is asked to stop): what one account
  // backed up is no reason to skip an asset for another. A store from before owners were recorded is taken
  // over as it is. Every run claims the store for its client, and the core does at sign-in.
  void claim(const BackupOwner& owner);

  // Progress notification, called on the main thread. The installer's callback holds its target weakly.
  void setChanged(std::function<void()> changed);

  // "unknown", "granted" or "denied".
  std::string permission() const;
  // Asks the user for access unless they answered before; `completion` then runs on the main thread, always
  // later than this call. Read permission() again there.
  void requestPermission(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> completion);

  // One backup pass over the whole library. Returns at once when a run is going, nobody is signed in, or the
  // library may not be read.
  void run();
  // Asks a run in progress to stop between assets or upload chunks.
  void stop();

  // Writes `known` and `lastRun` to the store file atomically, and empties the journal it takes in;
  // failures are silent.
  void save();

  // Lists what the hub holds and forgets every backed-up asset whose content it lacks, so that the next run
  // sends it again. Blocks; fails at once while a run is going. A run checks by itself when the hub was never
  // checked for this account or not for a day.
  HubCheck checkHub();
  // When the hub was last checked, in milliseconds since 1970; 0 when it was not since the last sign-in.
  double hubCheckedAt() const;
  // Has the next run check the hub first, as after a sign-in.
  void checkHubAtNextRun();

  const std::filesystem::path& storeURL() const { return storeURL_; }

 private:
  struct ChangedSlot;
  struct RunContext;

  void notify();
  void notifyAndWait();
  // The library's assets; the page hears how the listing goes while it lasts.
  std::vector<Asset> fetch();
  void backUp(RunContext& context, const Asset& asset, const std::optional<FileStamp>& now);
  // Under recordsMutex_: whether the asset is backed up, its file looking as `now` says.
  bool knownLocked(const std::string& key, const std::optional<FileStamp>& now) const;
  // Records a backed-up asset for the run's owner; every tenth, the batch goes to the journal.
  void record(const RunContext& context, const std::string& key, const std::string& sha,
              const std::optional<FileStamp>& stamp, bool upload);
  // Appends the records not yet on disk to the journal, folding it into the store once it outgrows it.
  void flushJournal(const BackupOwner& owner);
  // The asset's thumbnail, made on a thread of its own.
  std::future<std::optional<std::string>> renderThumbnail(const Asset& asset);
  // The end of an asset; `temporary` when it was being sent (empty unless it was exported), `whole` when the
  // hub holds it.
  void finish(const std::filesystem::path* temporary, bool whole = false);
  void setError(const std::string& message, bool onlyIfEmpty);
  // Under recordsMutex_ (exclusive) and mutex_; true when the store was another owner's and has been emptied.
  bool claimLocked(const BackupOwner& owner);
  void fail(const std::string& name, const char* reason);
  // The check, for the run or the caller that holds busy_.
  HubCheck checkHubFor(const RunContext& context);
  void setHubCheckedAt(double at);

  const HubSupplier hub_;
  const std::filesystem::path storeURL_;
  MainLoop& loop_;
  const std::shared_ptr<PhotoLibrary> library_;
  const std::shared_ptr<LibraryAuthorization> authorization_;
  const std::shared_ptr<KeepAwake> keepAwake_;
  const std::filesystem::path temporaryFolder_;
  const std::function<double()> clock_;
  const std::string device_;
  const std::shared_ptr<ChangedSlot> changed_;
  std::unique_ptr<TransferMeter> meter_;
  const std::chrono::milliseconds scanTell_;

  // The records are written to disk under a shared hold of their own lock, never under the lock the state
  // is read with: the page does not wait for the disk. Taken before mutex_ when both are held.
  mutable std::shared_mutex recordsMutex_;                    // guards known_, stamps_, unsaved_
  std::unordered_map<std::string, std::string> known_;        // what is backed up: asset key to content hash
  std::unordered_map<std::string, FileStamp> stamps_;         // what their files looked like when hashed
  std::vector<std::pair<std::string, std::string>> unsaved_;  // recorded, not yet in the journal: key, hash
  std::mutex saveMutex_;  // one writer of the store and its journal at a time; guards the sizes below
  std::uintmax_t storeBytes_ = 0;
  std::uintmax_t journalBytes_ = 0;

  mutable std::mutex mutex_;  // guards state_, tally_, lastRun_, owner_, hubCheckedAt_
  BackupState state_;
  RunTally tally_;
  double lastRun_ = 0;
  std::optional<BackupOwner> owner_;
  const std::filesystem::path hubCheckURL_ = storeURL_.parent_path() / "hub-check.json";
  double hubCheckedAt_ = 0;

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> busy_{false};      // a run has claimed the engine; makes the start test atomic
  std::atomic<bool> scanning_{false};  // a run waits for the library's listing
};

}  // namespace lumisafe
