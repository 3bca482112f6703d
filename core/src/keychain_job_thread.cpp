/*
 * Runs the keychain's jobs one after another on a thread of their own, through the Secret Service
 * or, after the fallback, in memory. The lock is released while a job is carried out, so callers
 * can go on queueing.
 */
#include "keychain_jobs.hpp"
#include "secret_service_session.hpp"

namespace lumisafe::detail {

void runKeychainJobs(SecretKeychainShared& shared) {
  SecretServiceSession session(shared);
  for (;;) {
    std::shared_ptr<KeychainJob> job;
    bool memoryOnly = false;
    {
      std::unique_lock lock(shared.mutex);
      shared.wake.wait(lock, [&] { return shared.stopping || !shared.jobs.empty(); });
      // Stopping alone does not end the loop: jobs already queued are finished first.
      if (shared.jobs.empty()) return;
      job = std::move(shared.jobs.front());
      shared.jobs.pop_front();
      // Set under the same lock as the pop; otherwise enqueueKeychainJob() could see an empty
      // queue and let a caller overtake this job.
      shared.busy = true;
      memoryOnly = shared.inMemory;
    }
    if (memoryOnly)
      shared.applyToMemory(*job);
    else
      session.run(*job);
    std::lock_guard lock(shared.mutex);
    shared.busy = false;
  }
}

bool enqueueKeychainJob(SecretKeychainShared& shared, std::shared_ptr<KeychainJob> job) {
  std::lock_guard lock(shared.mutex);
  if (shared.inMemory && shared.jobs.empty() && !shared.busy) return false;
  shared.jobs.push_back(std::move(job));
  shared.wake.notify_one();
  return true;
}

}  // namespace lumisafe::detail
