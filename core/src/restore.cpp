/*
 * Runs one restore at a time and publishes its progress. run() blocks its caller until the work
 * ends, while other threads may read state() or call stop(); changes are announced through
 * notify().
 */
#include "core/restore.hpp"

#include "restore_messages.hpp"
#include "restore_run.hpp"

#include <algorithm>

namespace lumisafe {

Restore::Restore(HubSupplier hub) : hub_(std::move(hub)) {}

RestoreState Restore::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Restore::setChanged(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

void Restore::notify() {
  // Copied under the lock but called outside it, so the callback may itself call state().
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    changed = changed_;
  }
  if (changed) changed();
}

void Restore::stop() {
  cancelled_ = true;
}

void Restore::run(const std::filesystem::path& folder, RestoreOptions options) {
  // A call made while another run is going returns at once and changes nothing.
  if (busy_.exchange(true)) return;
  // Cleared at each start, so a stop() made before the run does not carry over.
  cancelled_ = false;
  options.jobs = std::clamp(options.jobs, 1, 8);
  options.piece = std::max<std::size_t>(options.piece, 1);
  {
    std::lock_guard lock(mutex_);
    state_ = RestoreState{};
    state_.running = true;
    state_.folder = folder.string();
  }
  notify();

  if (std::shared_ptr<HubClient> hub = hub_ ? hub_() : nullptr) {
    Run(*this, std::move(hub), folder, options).execute();
  } else {
    std::lock_guard lock(mutex_);
    state_.error = std::string(kSignInNeeded);
  }

  {
    std::lock_guard lock(mutex_);
    state_.running = false;
    state_.current.clear();
  }
  // Released before the last notice, so a callback can start the next run.
  busy_ = false;
  notify();
}

}  // namespace lumisafe
