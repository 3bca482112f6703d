/*
 * Carries out keychain jobs on the items in memory. Only a read fulfils its promise, so nobody may
 * wait on the answer of a store or a removal.
 */
#include "keychain_jobs.hpp"

namespace lumisafe::detail {

void SecretKeychainShared::applyToMemory(KeychainJob& job) {
  switch (job.kind) {
    case KeychainJob::Kind::read:
      job.answer.set_value(memory.read(job.key));
      break;
    case KeychainJob::Kind::store:
      memory.store(job.key, job.value);
      break;
    case KeychainJob::Kind::remove:
      memory.remove(job.key);
      break;
  }
}

void SecretKeychainShared::fallBackToMemory(KeychainJob& job) {
  // Held through both steps, so no caller sees `inMemory` set before this job is applied.
  std::lock_guard lock(mutex);
  inMemory = true;
  applyToMemory(job);
}

}  // namespace lumisafe::detail
