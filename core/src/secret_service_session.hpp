#pragma once

#include "common/glib_handles.hpp"
#include "keychain_jobs.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <vector>

namespace lumisafe::detail {

// The keyring connection, owned by the keyring thread and used only there. Each operation is a
// chain of asynchronous libsecret calls on this thread's own main context. When its time limit
// passes the operation is cancelled, and if it still has not ended after a grace period the
// thread goes on without it; its late callbacks then only free what it holds.
class SecretServiceSession {
 public:
  explicit SecretServiceSession(SecretKeychainShared& shared);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Carries the job out on the Secret Service, or in memory once that cannot be reached.
  void run(KeychainJob& job);

  // The keyring is showing the user a dialog for the operation under way: that wait is on the
  // person, so it gets the prompt limit. False when no operation of this session is under way.
  bool prompting(SecretPrompt* prompt);

 private:
  enum class Outcome { done, failed, unreachable };
  struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
  };
  struct Call;

  // The call a libsecret callback belongs to, or none when the thread went on without it (which
  // then frees it).
  static Call* liveCall(gpointer data);
  void limitTo(std::chrono::milliseconds span);
  void overdue();
  void begin(Call& call);
  static void onServiceOpened(GObject*, GAsyncResult* result, gpointer data);
  void perform(Call& call);
  static void onLookedUp(GObject* source, GAsyncResult* result, gpointer data);
  static void onCleared(GObject* source, GAsyncResult* result, gpointer data);
  static void onStored(GObject* source, GAsyncResult* result, gpointer data);
  void fallBack(KeychainJob& job);
  void dropService();
  // Lets completions that were already queued (cancelled calls, signals) run and free their data.
  void drain();

  SecretKeychainShared& shared_;
  GMainContextPtr context_;
  GObjectPtr<SecretService> service_;
  Call* call_ = nullptr;                     // the operation under way
  GSourcePtr limit_;                         // its time limit
  GObjectPtr<GDBusProxy> prompt_;            // the dialog it waits for, if any
  std::vector<std::unique_ptr<Call>> late_;  // operations the thread went on without
};

}  // namespace lumisafe::detail
