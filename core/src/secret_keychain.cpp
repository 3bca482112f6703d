#include "core/secret_keychain.hpp"

#include "core/keychain_memory.hpp"
#include "glib_handles.hpp"
#include "keychain_text.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>

namespace lumisafe {
namespace detail {

struct KeychainJob {
  enum class Kind { read, store, remove };
  Kind kind;
  std::string key;
  std::string value;
  std::promise<std::optional<std::string>> answer;  // kept only by reads
};

struct SecretKeychainShared {
  SecretKeychainShared(std::string name, std::chrono::milliseconds limit, bool bus)
      : service(std::move(name)), timeout(limit), hasBus(bus) {}

  const std::string service;
  const std::chrono::milliseconds timeout;
  const bool hasBus;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<std::shared_ptr<KeychainJob>> jobs;
  bool busy = false;
  bool stopping = false;
  bool finished = false;
  bool inMemory = false;
  // The keyring thread outlived every limit; callers no longer queue behind it.
  bool abandoned = false;
  MemoryKeychain memory;

  // How long a caller may wait for a job that has `ahead` jobs before it.
  std::chrono::milliseconds patience(std::size_t ahead) const {
    return timeout * static_cast<long>(ahead + 1) + std::chrono::seconds(1);
  }

  void applyToMemory(KeychainJob& job) {
    switch (job.kind) {
      case KeychainJob::Kind::read: job.answer.set_value(memory.read(job.key)); break;
      case KeychainJob::Kind::store: memory.store(job.key, job.value); break;
      case KeychainJob::Kind::remove: memory.remove(job.key); break;
    }
  }
};

}  // namespace detail

namespace {

using detail::KeychainJob;
using detail::SecretKeychainShared;

enum class Outcome { done, failed, unreachable };

// Errors that say the service is not there or not answering, as opposed to the service refusing
// one operation (a locked collection, a dismissed prompt).
bool meansUnreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The keyring connection, owned by the keyring thread and used only there. Each operation is a
// chain of asynchronous libsecret calls on this thread's own main context, cancelled when the
// time limit passes.
class Session {
 public:
  explicit Session(SecretKeychainShared& shared) : shared_(shared), context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_.get());
  }
  ~Session() {
    service_.reset();
    drain();
    g_main_context_pop_thread_default(context_.get());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void run(KeychainJob& job) {
    if (!shared_.hasBus) return fallBack(job);
    Call call{this, &job};
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    call.cancellable = cancellable.get();
    GSourcePtr limit(g_timeout_source_new(static_cast<guint>(shared_.timeout.count())));
    g_source_set_callback(
        limit.get(),
        [](gpointer target) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(target));
          return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(limit.get(), context_.get());

    begin(call);
    while (!call.finished) g_main_context_iteration(context_.get(), TRUE);
    limit.reset();
    drain();

    switch (call.outcome) {
      case Outcome::unreachable: return fallBack(job);
      case Outcome::failed:
        if (job.kind == KeychainJob::Kind::read) job.answer.set_value(std::nullopt);
        return;
      case Outcome::done:
        if (job.kind == KeychainJob::Kind::read) job.answer.set_value(std::move(call.found));
        return;
    }
  }

 private:
  struct Call {
    Session* session;
    KeychainJob* job;
    GCancellable* cancellable = nullptr;
    bool finished = false;
    Outcome outcome = Outcome::done;
    std::optional<std::string> found;
    GHashTablePtr attributes;
    std::unique_ptr<SecretValue, SecretValueUnref> secret;
    std::string label;

    void finish(Outcome result) {
      outcome = result;
      finished = true;
    }
    // An operation's error: the limit passing counts as the service not answering.
    void fail(const GError* error) {
      finish(g_cancellable_is_cancelled(cancellable) || meansUnreachable(error) ? Outcome::unreachable
                                                                                : Outcome::failed);
    }
  };

  static Call& callOf(gpointer data) { return *static_cast<Call*>(data); }

  void begin(Call& call) {
    if (service_) return perform(call);
    // A service object of our own (not libsecret's shared one), so that its D-Bus signals are
    // delivered to this thread's context.
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable,
                        onServiceOpened, &call);
  }

  static void onServiceOpened(GObject*, GAsyncResult* result, gpointer data) {
    Call& call = callOf(data);
    GError* raw = nullptr;
    SecretService* service = secret_service_open_finish(result, &raw);
    GErrorPtr error(raw);
    if (!service) return call.finish(Outcome::unreachable);
    call.session->service_.reset(service);
    call.session->perform(call);
  }

  void perform(Call& call) {
    // No schema: the items carry exactly the two attributes, and lookups match on exactly them.
    call.attributes.reset(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(call.attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(shared_.service.c_str()));
    g_hash_table_insert(call.attributes.get(), const_cast<char*>("account"), const_cast<char*>(call.job->key.c_str()));
    if (call.job->kind == KeychainJob::Kind::read)
      secret_service_lookup(service_.get(), nullptr, call.attributes.get(), call.cancellable, onLookedUp, &call);
    else
      secret_service_clear(service_.get(), nullptr, call.attributes.get(), call.cancellable, onCleared, &call);
  }

  static void onLookedUp(GObject*, GAsyncResult* result, gpointer data) {
    Call& call = callOf(data);
    GError* raw = nullptr;
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_service_lookup_finish(call.session->service_.get(), result, &raw));
    GErrorPtr error(raw);
    if (error) return call.fail(error.get());
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      call.found = decodeKeychainText(std::string_view(bytes, length));
    }
    call.finish(Outcome::done);
  }

  static void onCleared(GObject*, GAsyncResult* result, gpointer data) {
    Call& call = callOf(data);
    GError* raw = nullptr;
    secret_service_clear_finish(call.session->service_.get(), result, &raw);  // false alone: nothing to delete
    GErrorPtr error(raw);
    if (error) return call.fail(error.get());
    if (call.job->kind != KeychainJob::Kind::store) return call.finish(Outcome::done);

    const std::string& value = call.job->value;
    call.secret.reset(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    // The Secret Service wants a label to show the item by.
    call.label = call.session->shared_.service + " " + call.job->key;
    secret_service_store(call.session->service_.get(), nullptr, call.attributes.get(), SECRET_COLLECTION_DEFAULT,
                         call.label.c_str(), call.secret.get(), call.cancellable, onStored, &call);
  }

  static void onStored(GObject*, GAsyncResult* result, gpointer data) {
    Call& call = callOf(data);
    GError* raw = nullptr;
    const bool stored = secret_service_store_finish(call.session->service_.get(), result, &raw);
    GErrorPtr error(raw);
    if (!stored && error) return call.fail(error.get());
    call.finish(stored ? Outcome::done : Outcome::failed);
  }

  // From now on the items live in memory; this job too, unless callers already went on
  // without this thread and wrote newer values there.
  void fallBack(KeychainJob& job) {
    service_.reset();
    drain();
    std::lock_guard lock(shared_.mutex);
    shared_.inMemory = true;
    if (!shared_.abandoned)
      shared_.applyToMemory(job);
    else if (job.kind == KeychainJob::Kind::read)
      job.answer.set_value(std::nullopt);
  }

  // Lets completions that were already queued (cancelled calls, signals) run and free their data.
  void drain() {
    while (g_main_context_pending(context_.get())) g_main_context_iteration(context_.get(), FALSE);
  }

  SecretKeychainShared& shared_;
  GMainContextPtr context_;
  GObjectPtr<SecretService> service_;
};

void work(const std::shared_ptr<SecretKeychainShared>& shared) {
  {
    Session session(*shared);
    for (;;) {
      std::shared_ptr<KeychainJob> job;
      bool memoryOnly = false;
      {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
        if (shared->jobs.empty()) break;
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        shared->busy = true;
        memoryOnly = shared->inMemory;
      }
      if (memoryOnly)
        shared->applyToMemory(*job);
      else
        session.run(*job);
      std::lock_guard lock(shared->mutex);
      shared->busy = false;
    }
  }
  std::lock_guard lock(shared->mutex);
  shared->finished = true;
  shared->ended.notify_all();
}

// Queues a job unless the items already live in memory with nothing queued before it, in which
// case the caller applies it itself. `ahead` counts the jobs before it.
bool enqueue(SecretKeychainShared& shared, const std::shared_ptr<KeychainJob>& job, std::size_t& ahead) {
  std::lock_guard lock(shared.mutex);
  if (shared.abandoned || (shared.inMemory && shared.jobs.empty() && !shared.busy)) return false;
  ahead = shared.jobs.size() + (shared.busy ? 1 : 0);
  shared.jobs.push_back(job);
  shared.wake.notify_one();
  return true;
}

}  // namespace

SecretKeychain::SecretKeychain(std::string service, std::chrono::milliseconds timeout) {
  shared_ = std::make_shared<SecretKeychainShared>(std::move(service), timeout, sessionBusAddress().has_value());
  worker_ = std::thread([shared = shared_] { work(shared); });
}

SecretKeychain::~SecretKeychain() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  const auto patience = shared_->patience(shared_->jobs.size() + 1);
  const bool ended = shared_->ended.wait_for(lock, patience, [&] { return shared_->finished; });
  lock.unlock();
  // A keyring thread stuck past every limit keeps the shared state alive on its own.
  if (ended)
    worker_.join();
  else
    worker_.detach();
}

std::optional<std::string> SecretKeychain::read(const std::string& key) {
  auto job = std::make_shared<KeychainJob>(KeychainJob{KeychainJob::Kind::read, key, {}, {}});
  auto answer = job->answer.get_future();
  std::size_t ahead = 0;
  if (!enqueue(*shared_, job, ahead)) return shared_->memory.read(key);
  if (answer.wait_for(shared_->patience(ahead)) == std::future_status::ready) return answer.get();
  // Even cancelling did not free the keyring thread: stop relying on it, and keep in memory, in
  // order, what is still queued for it.
  std::lock_guard lock(shared_->mutex);
  shared_->inMemory = true;
  shared_->abandoned = true;
  for (auto& queued : shared_->jobs) shared_->applyToMemory(*queued);
  shared_->jobs.clear();
  return shared_->memory.read(key);
}

void SecretKeychain::store(const std::string& key, const std::string& value) {
  auto job = std::make_shared<KeychainJob>(KeychainJob{KeychainJob::Kind::store, key, value, {}});
  std::size_t ahead = 0;
  if (!enqueue(*shared_, job, ahead)) shared_->memory.store(key, value);
}

void SecretKeychain::remove(const std::string& key) {
  auto job = std::make_shared<KeychainJob>(KeychainJob{KeychainJob::Kind::remove, key, {}, {}});
  std::size_t ahead = 0;
  if (!enqueue(*shared_, job, ahead)) shared_->memory.remove(key);
}

bool SecretKeychain::inMemory() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inMemory;
}

std::optional<std::string> SecretKeychain::sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  // Where systemd and dbus-broker put the user's bus when no address is exported.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

}  // namespace lumisafe
