/*
 * Checks LogindKeepAwake against a logind played by the test on a private bus, so the machine's
 * own logind takes no part. FakeLogind answers from its own thread and main loop, while the test
 * thread reads the recorded calls and pipe ends under a shared mutex. The lock's life is followed
 * through the pipe: the read end stays silent while a write end is open, and closing the last one
 * wakes the poll in held(). The second test covers the cases in which begin() must give no
 * activity.
 */
#include "backup/logind_keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace lumisafe::testing {
namespace {

constexpr char kManager[] =
    "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>";

// A private message bus with a stand-in for systemd-logind's Inhibit: it hands out the write end of a pipe
// and keeps the read end, which reports a hang-up once every copy of the lock is closed.
class FakeLogind {
 public:
  explicit FakeLogind(bool serve) : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    // Stored before the thread starts, because run() reads it without the lock.
    address_ = g_test_dbus_get_bus_address(bus_);
    if (serve) thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // Holds the test back until the service has asked for its name; without a service there is no
    // thread to wait for, and the condition is true at once.
    ready_.wait(lock, [&] { return started_ || !serve; });
  }
  ~FakeLogind() {
    if (thread_.joinable()) {
      // run() sets loop_ before started_, so it is valid here. The join precedes the closing of
      // held_, which inhibit() may still extend until the loop ends.
      g_main_loop_quit(loop_);
      thread_.join();
    }
    for (int fd : held_) close(fd);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  const std::string& address() const { return address_; }
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether the lock handed out last is still held by someone, waiting up to `patience` for its release.
  bool held(std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mutex_);
    // Nothing is written to the pipe, so only a hang-up, which poll reports unasked, ends the wait
    // early; 0 means the time ran out with the lock still open. A call must have been answered
    // before, or held_ has no last element.
    pollfd check{held_.back(), POLLIN, 0};
    return poll(&check, 1, static_cast<int>(patience.count())) == 0;
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    // Calls to a registered object are dispatched in the context that is the thread's default at
    // registration, so this must come first.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManager, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<FakeLogind*>(self)->inhibit(parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    const guint object = g_dbus_connection_register_object(
        connection, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is requested after the object is registered, so a client that can find the name
    // also finds the object.
    GVariant* named = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (named) g_variant_unref(named);
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void inhibit(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (pipe(ends) != 0)
      return g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "pipe");
    GUnixFDList* handed = g_unix_fd_list_new();
    g_unix_fd_list_append(handed, ends[1], nullptr);
    // The list holds its own duplicate. Left open, this copy would keep the read end from ever
    // reporting the release.
    close(ends[1]);
    {
      // Recorded before the reply goes out, so the test finds the call as soon as begin() returns.
      std::lock_guard lock(mutex_);
      calls_.push_back({what, who, why, mode});
      held_.push_back(ends[0]);
    }
    // The 0 is the position of the descriptor in the list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), handed);
    g_object_unref(handed);
  }

  GTestDBus* bus_;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<std::vector<std::string>> calls_;
  std::vector<int> held_;
};

TEST(KeepAwakeTest, HoldsALogindSleepAndIdleLockForTheActivity) {
  FakeLogind logind(true);
  LogindKeepAwake keepAwake(logind.address());
  std::unique_ptr<KeepAwake::Activity> activity = keepAwake.begin("Копирование фото");
  ASSERT_TRUE(activity);
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"sleep:idle", "Lumisafe", "Копирование фото", "block"}));
  EXPECT_TRUE(logind.held());
  activity.reset();
  EXPECT_FALSE(logind.held(std::chrono::seconds(5)));
}

TEST(KeepAwakeTest, DoesNothingWhenLogindCannotBeReached) {
  FakeLogind bus(false);  // a bus where nobody answers for logind
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(LogindKeepAwake(bus.address()).begin("x"));
  EXPECT_FALSE(LogindKeepAwake("unix:path=/nonexistent/lumisafe-bus").begin("x"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(NoKeepAwake().begin("x"));
}

}  // namespace
}  // namespace lumisafe::testing
