/*
 * Reads, stores and removes secrets by key, passing each request as a job to one worker thread.
 * read waits for the worker's answer, while store and remove return once the job is queued; a job
 * that isn't accepted is handled in memory on the calling thread. The worker holds a plain pointer
 * to the shared state, so the destructor raises stopping, wakes it and joins before that state is
 * freed.
 */
#include "core/secret_keychain.hpp"

#include "keychain_jobs.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace lumisafe {
namespace {
using Job = detail::KeychainJob;
}  // namespace

SecretKeychain::SecretKeychain(std::string service, KeychainLimits limits)
    : shared_(std::make_unique<detail::SecretKeychainShared>(std::move(service), limits,
                                                             sessionBusAddress().has_value())),
      worker_([shared = shared_.get()] { detail::runKeychainJobs(*shared); }) {}

SecretKeychain::~SecretKeychain() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
  }
  worker_.join();
}

std::optional<std::string> SecretKeychain::read(const std::string& key) {
  auto job = std::make_shared<Job>(Job{Job::Kind::read, key, {}, {}});
  // Taken before the job is queued, since the worker may answer at once.
  auto answer = job->answer.get_future();
  if (!detail::enqueueKeychainJob(*shared_, job)) return shared_->memory.read(key);
  return answer.get();
}

void SecretKeychain::store(const std::string& key, const std::string& value) {
  if (!detail::enqueueKeychainJob(*shared_, std::make_shared<Job>(Job{Job::Kind::store, key, value, {}})))
    shared_->memory.store(key, value);
}

void SecretKeychain::remove(const std::string& key) {
  if (!detail::enqueueKeychainJob(*shared_, std::make_shared<Job>(Job{Job::Kind::remove, key, {}, {}})))
    shared_->memory.remove(key);
}

bool SecretKeychain::inMemory() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inMemory;
}

std::optional<std::string> SecretKeychain::sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  // Where systemd and dbus-broker put the user's bus when no address is exported.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    // With XDG_RUNTIME_DIR set to /run/user/1000 the result is "unix:path=/run/user/1000/bus",
    // provided that a socket exists there.
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

}  // namespace lumisafe
