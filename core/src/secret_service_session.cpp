#include "secret_service_session.hpp"

#include "keychain_text.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace lumisafe::detail {
namespace {

// How long an operation told to stop may take to wind down before the keyring thread goes on
// without it. A dismissed dialog, for one, ends only when the daemon confirms the dismissal.
constexpr std::chrono::milliseconds kGrace{1000};
constexpr const char* kSessionKey = "lumisafe-session";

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

// A Secret Service proxy that tells its session when the keyring shows the user a dialog.
GType promptAwareServiceType();

}  // namespace

struct SecretServiceSession::Call {
  Call(SecretServiceSession* owner, KeychainJob* asked)
      : session(owner), job(asked), cancellable(g_cancellable_new()) {}

  SecretServiceSession* session;
  KeychainJob* job;
  GObjectPtr<GCancellable> cancellable;
  bool finished = false;
  bool prompted = false;
  bool overdue = false;    // its limit passed and it was told to stop
  bool abandoned = false;  // the thread went on without it
  Outcome outcome = Outcome::done;
  std::optional<std::string> found;
  GHashTablePtr attributes;
  std::unique_ptr<SecretValue, SecretValueUnref> secret;
  std::string label;

  void finish(Outcome result) {
    outcome = result;
    finished = true;
  }
  // An operation's error: the limit passing counts as the service not answering, unless it was
  // the user who did not answer.
  void fail(const GError* error) {
    if (overdue) return finish(prompted ? Outcome::failed : Outcome::unreachable);
    finish(meansUnreachable(error) ? Outcome::unreachable : Outcome::failed);
  }
};

SecretServiceSession::SecretServiceSession(SecretKeychainShared& shared)
    : shared_(shared), context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_.get());
}

SecretServiceSession::~SecretServiceSession() {
  dropService();
  drain();
  g_main_context_pop_thread_default(context_.get());
}

void SecretServiceSession::run(KeychainJob& job) {
  if (!shared_.hasBus) return fallBack(job);
  auto owned = std::make_unique<Call>(this, &job);
  Call& call = *owned;
  call_ = &call;
  limitTo(shared_.limits.answer);
  begin(call);
  while (!call.finished) g_main_context_iteration(context_.get(), TRUE);
  limit_.reset();
  prompt_.reset();
  call_ = nullptr;
  if (call.abandoned) late_.push_back(std::move(owned));
  drain();

  switch (call.outcome) {
    case Outcome::unreachable:
      return fallBack(job);
    case Outcome::failed:
      if (job.kind == KeychainJob::Kind::read) job.answer.set_value(std::nullopt);
      return;
    case Outcome::done:
      if (job.kind == KeychainJob::Kind::read) job.answer.set_value(std::move(call.found));
      return;
  }
}

bool SecretServiceSession::prompting(SecretPrompt* prompt) {
  if (!call_) return false;
  call_->prompted = true;
  prompt_.reset(G_DBUS_PROXY(g_object_ref(prompt)));
  limitTo(shared_.limits.prompt);
  return true;
}

SecretServiceSession::Call* SecretServiceSession::liveCall(gpointer data) {
  auto* call = static_cast<Call*>(data);
  if (!call->abandoned) return call;
  auto& late = call->session->late_;
  late.erase(std::find_if(late.begin(), late.end(), [&](const auto& held) { return held.get() == call; }));
  return nullptr;
}

void SecretServiceSession::limitTo(std::chrono::milliseconds span) {
  limit_.reset(g_timeout_source_new(static_cast<guint>(span.count())));
  g_source_set_callback(
      limit_.get(),
      [](gpointer self) -> gboolean {
        static_cast<SecretServiceSession*>(self)->overdue();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(limit_.get(), context_.get());
}

void SecretServiceSession::overdue() {
  if (call_->finished) return;
  if (!call_->overdue) {
    call_->overdue = true;
    if (prompt_)  // the dialog goes away as if the user had closed it
      g_dbus_proxy_call(prompt_.get(), "Dismiss", g_variant_new("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                        nullptr, nullptr, nullptr);
    else
      g_cancellable_cancel(call_->cancellable.get());
    if (!call_->finished) limitTo(kGrace);
    return;
  }
  call_->abandoned = true;
  call_->finish(call_->prompted ? Outcome::failed : Outcome::unreachable);
}

void SecretServiceSession::begin(Call& call) {
  if (service_) return perform(call);
  // A service object of our own (not libsecret's shared one), so that its D-Bus signals are
  // delivered to this thread's context.
  secret_service_open(promptAwareServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable.get(),
                      onServiceOpened, &call);
}

void SecretServiceSession::onServiceOpened(GObject*, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  GObjectPtr<SecretService> service(secret_service_open_finish(result, &raw));
  GErrorPtr error(raw);
  Call* call = liveCall(data);
  if (!call) return;
  if (!service) return call->finish(Outcome::unreachable);
  g_object_set_data(G_OBJECT(service.get()), kSessionKey, call->session);
  call->session->service_ = std::move(service);
  call->session->perform(*call);
}

void SecretServiceSession::perform(Call& call) {
  // No schema: the items carry exactly the two attributes, and lookups match on exactly them.
  call.attributes.reset(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(call.attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(shared_.service.c_str()));
  g_hash_table_insert(call.attributes.get(), const_cast<char*>("account"),
                      const_cast<char*>(call.job->key.c_str()));
  if (call.job->kind == KeychainJob::Kind::read)
    secret_service_lookup(service_.get(), nullptr, call.attributes.get(), call.cancellable.get(), onLookedUp,
                          &call);
  else
    secret_service_clear(service_.get(), nullptr, call.attributes.get(), call.cancellable.get(), onCleared,
                         &call);
}

void SecretServiceSession::onLookedUp(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  std::unique_ptr<SecretValue, SecretValueUnref> value(
      secret_service_lookup_finish(SECRET_SERVICE(source), result, &raw));
  GErrorPtr error(raw);
  Call* call = liveCall(data);
  if (!call) return;
  if (error) return call->fail(error.get());
  if (value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    call->found = decodeKeychainText(std::string_view(bytes, length));
  }
  call->finish(Outcome::done);
}

void SecretServiceSession::onCleared(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  secret_service_clear_finish(SECRET_SERVICE(source), result, &raw);  // false alone: nothing to delete
  GErrorPtr error(raw);
  Call* call = liveCall(data);
  if (!call) return;
  if (error) return call->fail(error.get());
  if (call->job->kind != KeychainJob::Kind::store) return call->finish(Outcome::done);

  const std::string& value = call->job->value;
  call->secret.reset(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  // The Secret Service wants a label to show the item by.
  call->label = call->session->shared_.service + " " + call->job->key;
  secret_service_store(SECRET_SERVICE(source), nullptr, call->attributes.get(), SECRET_COLLECTION_DEFAULT,
                       call->label.c_str(), call->secret.get(), call->cancellable.get(), onStored, call);
}

void SecretServiceSession::onStored(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  const bool stored = secret_service_store_finish(SECRET_SERVICE(source), result, &raw);
  GErrorPtr error(raw);
  Call* call = liveCall(data);
  if (!call) return;
  if (!stored && error) return call->fail(error.get());
  call->finish(stored ? Outcome::done : Outcome::failed);
}

void SecretServiceSession::fallBack(KeychainJob& job) {
  dropService();
  drain();
  shared_.fallBackToMemory(job);
}

void SecretServiceSession::dropService() {
  // Operations still holding the proxy must not reach this session through it.
  if (service_) g_object_set_data(G_OBJECT(service_.get()), kSessionKey, nullptr);
  service_.reset();
}

void SecretServiceSession::drain() {
  while (g_main_context_pending(context_.get())) g_main_context_iteration(context_.get(), FALSE);
}

namespace {

SecretServiceClass* serviceParentClass = nullptr;

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  auto* session = static_cast<SecretServiceSession*>(g_object_get_data(G_OBJECT(self), kSessionKey));
  // The session ends an overdue dialog itself: libsecret 0.20 loses track of a prompt that is
  // cancelled, waiting on for the daemon's word.
  const bool managed = session && session->prompting(prompt);
  serviceParentClass->prompt_async(self, prompt, returnType, managed ? nullptr : cancellable, callback, data);
}

GType promptAwareServiceType() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "LumisafePromptAwareService", sizeof(SecretServiceClass),
      [](gpointer klass, gpointer) {
        serviceParentClass = static_cast<SecretServiceClass*>(g_type_class_peek_parent(klass));
        static_cast<SecretServiceClass*>(klass)->prompt_async = promptAsync;
      },
      sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace
}  // namespace lumisafe::detail
