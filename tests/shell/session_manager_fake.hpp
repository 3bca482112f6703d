#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumisafe::testing {

// A GNOME session manager on the session bus, serving its own thread: GTK asks it to inhibit idle and suspend,
// and this records what was asked. Its presence also spares GTK from starting the desktop portal.
class SessionManagerFake {
 public:
  struct Call {
    std::string method;  // "Inhibit" or "Uninhibit"
    std::string reason;
    unsigned flags = 0;
    unsigned cookie = 0;
  };

  SessionManagerFake();
  ~SessionManagerFake();
  SessionManagerFake(const SessionManagerFake&) = delete;
  SessionManagerFake& operator=(const SessionManagerFake&) = delete;

  // The name was ours within a few seconds.
  bool owned() const;
  std::vector<Call> calls() const;

 private:
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  void serve();

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  bool ready_ = false;
  bool owned_ = false;
  unsigned nextCookie_ = 41;
  std::vector<Call> calls_;
};

}  // namespace lumisafe::testing
