#pragma once

#include "backup/backup_state.hpp"
#include "backup/keep_awake.hpp"
#include "backup/library_authorization.hpp"
#include "backup/photo_library.hpp"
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
#include <string>
#include <string_view>
#include <unordered_set>

namespace lumisafe {

// What a run has counted so far, for a front end that reports more than BackupState holds.
struct RunTally {
  std::int64_t failed =
      0;  // assets that could not be backed up (export, hash or upload failed; a stop is no failure)
  std::int64_t bytesSent = 0;  // bytes of files the hub accepted, thumbnails not counted
  friend bool operator==(const RunTally&, const RunTally&) = default;
};

// What tests replace; a deployment leaves every member empty.
struct PhotoSyncOptions {
  std::filesystem::path temporaryFolder;  // empty: the system's temporary folder
  std::function<double()> clock;          // milliseconds since 1970; empty: the system clock
  std::optional<std::string> device;      // none: deviceName()
};

// The backup engine: sends every asset of the library that is not yet backed up to the hub, and remembers in
// a small store file ("backup.json") what is done.
//
// Threads: run() blocks and belongs on a worker thread (see common/async.hpp); the object must outlive it, so
// hold it by std::shared_ptr in the task. stop(), state(), lastRun(), known() and permission() may be called
// from any thread. `changed` always runs on the main loop's thread.
class PhotoSync {
 public:
  using HubSupplier = std::function<std::shared_ptr<HubClient>()>;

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
  // The current run's tally, or the last run's when none is going.
  RunTally tally() const;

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

  // Writes `known` and `lastRun` to the store file atomically; failures are silent.
  void save();

  const std::filesystem::path& storeURL() const { return storeURL_; }

 private:
  struct ChangedSlot;
  struct RunContext;

  void notify();
  void notifyAndWait();
  void backUp(RunContext& context, const Asset& asset);
  // The asset's thumbnail, made on a thread of its own.
  std::future<std::optional<std::string>> renderThumbnail(const Asset& asset);
  void finish(const std::filesystem::path* temporary);
  void setError(const std::string& message, bool onlyIfEmpty);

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

  mutable std::mutex mutex_;  // guards state_, tally_, known_, knownKeys_, lastRun_
  BackupState state_;
  RunTally tally_;
  std::map<std::string, std::string> known_;
  // The keys of known_ for the run's lookup of every asset, which a tree of a hundred thousand keys makes
  // slow. known_ only grows, so the views stay valid.
  std::unordered_set<std::string_view> knownKeys_;
  double lastRun_ = 0;

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> busy_{false};  // a run has claimed the engine; makes the start test atomic
};

}  // namespace lumisafe
