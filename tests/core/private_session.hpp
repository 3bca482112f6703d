/*
 * Starts real daemons for a test and returns from each constructor only once the service can be
 * used, or throws. PrivateBus waits for its socket and PrivateKeyring for its name on that bus,
 * both by polling through eventually(). The keyring and the prompter connect by the bus's address,
 * so the bus is built first and, declared first, is also ended last. The prompter is no child
 * process: it serves from a thread inside the test, which hands its main loop and its count of
 * prompts to the test's thread.
 */
#pragma once

// A D-Bus session of a test's own: a bus daemon with no service activation, and on request a
// gnome-keyring serving the Secret Service on it, which the test may freeze (SIGSTOP) to play a
// hung keyring daemon. Everything lives in the test's folder and is stopped with the fixture.

#include "common/glib_handles.hpp"
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumisafe::testing {

// A child process, ended (by its id) with the object.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& input = {}) {
    int in[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy made on its stdin.
    // If the child inherited the write end, it would never see the end of its own input.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, env;
    // The arrays only point into the caller's strings, which outlive the spawn call; exec takes
    // char* but does not change them. Both arrays must end in a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // Written before the child need have read anything, so the input should stay small enough for
    // the pipe's buffer; more would block here until the child reads.
    if (!input.empty() && !failed) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // Thrown only after both pipe ends are closed. A constructor that throws gets no destructor
    // call, so the signals there are never sent with a pid that was not set.
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
  }
  // SIGCONT goes first because a process frozen by pause() would not act on SIGTERM until
  // continued. Waiting also reaps the child, so no zombie is left.
  ~ChildProcess() {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    // 100 rounds of 20 ms give the child about two seconds to end by itself before it is killed.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Deleting the copy also rules out a move, so one object owns the pid and it is signalled once.
  // The start() functions can still return a ChildProcess because the returned temporary is built
  // directly in the member.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

 private:
  // Must hold a real pid before any signal is sent: kill() with -1 reaches every process the user
  // may signal.
  pid_t pid_ = -1;
};

// Polls `done` every 20 ms for at most `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it gets at least one try even with a limit of
  // zero. A slow `done` can run past the limit, as it is not interrupted.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A bus daemon that activates nothing: a name is owned only by whoever the test starts.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder)
      : socket_(folder / "bus"), address_("unix:path=" + socket_.string()), daemon_(start(folder, socket_)) {
    // If this throws, the members are already built, so daemon_ is destroyed and the child ends
    // with it.
    if (!eventually([&] { return std::filesystem::exists(socket_); }))
      throw std::runtime_error("the private bus did not start");
  }

  const std::string& address() const { return address_; }

  // Whether someone owns `name` on this bus.
  bool owned(const char* name) const {
    // Each call opens a connection of its own, and a failed connection or call counts as not
    // owned. That lets eventually() simply ask again while the daemon is still starting.
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr error(raw);
    if (!connection) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

 private:
  // The configuration names no service directories, so the bus has nothing to activate.
  static ChildProcess start(const std::filesystem::path& folder, const std::filesystem::path& socket) {
    const auto config = folder / "bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  socket.string() +
                  "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // With --nofork the daemon keeps the pid that was spawned; if it forked away, the destructor
    // would signal the wrong process. Only PATH is passed on, so the session of the user running
    // the test does not leak in.
    return ChildProcess({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
                        {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
  }

  // The order matters: the address is made from socket_, and both must be ready before the daemon
  // starts.
  std::filesystem::path socket_;
  std::string address_;
  ChildProcess daemon_;
};

// gnome-keyring serving the Secret Service on a private bus, its login keyring unlocked.
class PrivateKeyring {
 public:
  PrivateKeyring(const PrivateBus& bus, const std::filesystem::path& folder) : daemon_(start(bus, folder)) {
    // The socket alone says nothing about the keyring; owning the name shows that it has connected
    // and can be called.
    if (!eventually([&] { return bus.owned("org.freedesktop.secrets"); }))
      throw std::runtime_error("gnome-keyring did not take the Secret Service name");
  }

  // The frozen daemon keeps its connection and its name, so owned() still says true while calls to
  // it go unanswered. Thawing before destruction is not needed.
  void freeze() { daemon_.pause(); }
  void thaw() { daemon_.resume(); }

 private:
  static ChildProcess start(const PrivateBus& bus, const std::filesystem::path& folder) {
    // A home and runtime folder of its own keep the keyring files away from those of the user
    // running the test.
    const auto home = folder / "home", runtime = folder / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    // A runtime folder is expected to be open to its owner alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // --unlock reads the password from stdin up to its end, which ChildProcess supplies by closing
    // the pipe after writing. --foreground keeps the spawned pid the daemon's own.
    return ChildProcess({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                        {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                         "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                         "DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
                        "lumisafe");
  }

  ChildProcess daemon_;
};

// Owns the name of the desktop's system prompter on a private bus and never answers, like a
// person who walks away from an unlock dialog. Serves from a thread of its own.
class SilentPrompter {
 public:
  explicit SilentPrompter(const PrivateBus& bus) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // The address is copied because the thread outlives this constructor. `ready` can go by
    // reference, as the constructor waits below for its result.
    thread_ = std::thread([this, address = bus.address(), &ready] { serve(address, ready); });
    if (!started.get()) {
      // The destructor does not run after a throw here, and destroying a thread that was not
      // joined would end the whole program.
      thread_.join();
      throw std::runtime_error("the silent prompter did not start");
    }
  }
  ~SilentPrompter() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  SilentPrompter(const SilentPrompter&) = delete;
  SilentPrompter& operator=(const SilentPrompter&) = delete;

  // How many prompts were asked for.
  int asked() const { return asked_; }

 private:
  void serve(const std::string& address, std::promise<bool>& ready) {
    GMainContextPtr context(g_main_context_new());
    // Object calls are delivered to the context that is the thread's default at registration.
    // Without this push they would go to the global context, which nobody here runs.
    g_main_context_push_thread_default(context.get());
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(context.get(), FALSE),
                                                                  &g_main_loop_unref);
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gnome.keyring.internal.Prompter'>"
        "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    // Lambdas without captures turn into the plain function pointers GLib wants; the prompter
    // itself arrives through the user data given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* prompter = static_cast<SilentPrompter*>(self);
          ++prompter->asked_;
          prompter->held_.push_back(invocation);  // never answered
        },
        nullptr,
        nullptr,
        {}};
    // Failures pass down the chain: no connection gives object 0, that gives no reply, and the
    // constructor is told false and throws.
    guint object =
        connection ? g_dbus_connection_register_object(connection.get(), "/org/gnome/keyring/Prompter",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr)
                   : 0;
    GVariant* owned = object ? g_dbus_connection_call_sync(
                                   connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "RequestName",
                                   g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u),
                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                             : nullptr;
    if (owned) g_variant_unref(owned);
    // Set before the promise is fulfilled, so the destructor's thread sees the loop once
    // construction has succeeded.
    loop_ = loop.get();
    ready.set_value(owned != nullptr);
    if (owned) g_main_loop_run(loop.get());
    // Reached once the loop has ended. Returning an error frees each held invocation and releases
    // callers still waiting, so it has to come before the connection is closed.
    for (auto* invocation : held_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
    if (object) g_dbus_connection_unregister_object(connection.get(), object);
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context.get());
  }

  std::thread thread_;
  // Borrowed: serve() owns the loop and keeps it until the thread ends.
  GMainLoop* loop_ = nullptr;
  // Atomic because the serving thread counts while the test's thread reads.
  std::atomic<int> asked_{0};
  // Needs no lock, as only the serving thread touches it: the handler adds while the loop runs,
  // and serve() empties the calls afterwards.
  std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace lumisafe::testing
