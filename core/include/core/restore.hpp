#pragma once

#include "core/restore_state.hpp"
#include "hub/hub_client.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace lumisafe {

struct RestoreOptions {
  int jobs = 3;                  // downloads at once, clamped to 1..8
  std::size_t piece = 4u << 20;  // bytes asked for in one Range request
};

// Copies every photo and video of the signed-in account from the hub into a folder, laid out as
// FOLDER/YYYY/MM/<name> ("Без даты" for items without a date). Resumable: a download continues from its
// partial file in FOLDER/.lumisafe-restore, and an index there remembers what is done, so a second run
// into the same folder downloads nothing. A file lands under its name only when its SHA-256 matches.
//
// Threads: run() blocks and belongs on a worker thread (see common/async.hpp); the object must outlive
// it, so hold it by std::shared_ptr in the task. stop() and state() may be called from any thread.
// `changed` is called on the run's own threads (never the main thread), without any lock held; the
// installer hops to its main loop and holds its target weakly.
class Restore {
 public:
  using HubSupplier = std::function<std::shared_ptr<HubClient>()>;

  explicit Restore(HubSupplier hub);
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

  RestoreState state() const;
  void setChanged(std::function<void()> changed);

  // One restore of the whole library into `folder`. Returns at once when a restore is going; otherwise
  // returns when every item is done, the run failed (state().error) or stop() was called.
  void run(const std::filesystem::path& folder, RestoreOptions options = {});
  // Asks a run in progress to stop between pieces; what was received stays for the next run.
  void stop();

 private:
  class Run;
  friend class Run;

  void notify();

  const HubSupplier hub_;
  mutable std::mutex mutex_;  // guards state_ and changed_
  RestoreState state_;
  std::function<void()> changed_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> busy_{false};  // a run has claimed the object; makes the start test atomic
};

}  // namespace lumisafe
