#pragma once

#include "core/keychain_memory.hpp"
#include "core/secret_keychain.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumisafe::detail {

// One keychain operation, as a caller asked for it.
struct KeychainJob {
  enum class Kind { read, store, remove };
  Kind kind;
  std::string key;
  std::string value;
  std::promise<std::optional<std::string>> answer;  // kept only by reads
};

// What the callers and the keyring thread share: the queue of jobs, and the items in memory once
// the Secret Service could not be reached.
struct SecretKeychainShared {
  SecretKeychainShared(std::string name, KeychainLimits given, bool bus)
      : service(std::move(name)), limits(given), hasBus(bus) {}

  const std::string service;
  const KeychainLimits limits;
  const bool hasBus;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<KeychainJob>> jobs;
  bool busy = false;  // the keyring thread is working on a job it took from `jobs`
  bool stopping = false;
  bool inMemory = false;
  MemoryKeychain memory;

  // Carries the job out on the items in memory.
  void applyToMemory(KeychainJob& job);
  // From now on the items live in memory; this job too.
  void fallBackToMemory(KeychainJob& job);
};

// The keyring thread: takes the jobs one at a time until told to stop with none left.
void runKeychainJobs(SecretKeychainShared& shared);

// Queues a job for the keyring thread, or, once the items live in memory and nothing is queued
// before it, tells the caller to apply it at once (so that order is kept either way).
bool enqueueKeychainJob(SecretKeychainShared& shared, std::shared_ptr<KeychainJob> job);

}  // namespace lumisafe::detail
