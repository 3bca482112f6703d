/*
 * Runs a small D-Bus service on a thread of its own. The constructor starts serve() and waits
 * until it has settled whether the bus name was won; the main loop then hands incoming calls to
 * onMethod, which records them until the destructor stops the loop. Tests read the outcome through
 * owned() and calls(), which share mutex_ with the serving thread.
 */
#include "session_manager_fake.hpp"

#include <chrono>
#include <memory>

namespace lumisafe::testing {
namespace {

// GDBus checks incoming calls against this description before onMethod runs, so the argument types
// here must agree with the format strings used there.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>)";

}  // namespace

SessionManagerFake::SessionManagerFake()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), thread_([this] { serve(); }) {
  std::unique_lock lock(mutex_);
  // Testing ready_ keeps an early notification from being missed. The wait ends after five seconds
  // at the latest, with owned() still false if nothing has settled by then.
  settled_.wait_for(lock, std::chrono::seconds(5), [this] { return ready_; });
}

SessionManagerFake::~SessionManagerFake() {
  g_main_loop_quit(loop_);
  // The thread uses loop_ and context_ until serve() returns, so both are released only after the
  // join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool SessionManagerFake::owned() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

std::vector<SessionManagerFake::Call> SessionManagerFake::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SessionManagerFake::onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SessionManagerFake*>(data);
  const std::string name = method;
  if (name == "RegisterClient") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/gnome/SessionManager/Client1"));
  } else if (name == "Inhibit") {
    const char* app = nullptr;
    const char* reason = nullptr;
    guint xid = 0, flags = 0;
    // "&s" borrows the strings from parameters without copying; the record below makes its own
    // copy of the reason. The app and xid are read but not kept.
    g_variant_get(parameters, "(&su&su)", &app, &xid, &reason, &flags);
    guint cookie = 0;
    {
      // The call is recorded before the reply goes out, so a client that holds its cookie is
      // already in calls(). Cookies count up from 41: the first Inhibit gets 41, the second 42.
      std::lock_guard lock(self->mutex_);
      cookie = self->nextCookie_++;
      self->calls_.push_back({name, reason, flags, cookie});
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else if (name == "Uninhibit") {
    guint cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back({name, "", 0, cookie});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // Of the declared methods only IsInhibited is left here, and it answers false whatever was
    // recorded.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  }
}

void SessionManagerFake::serve() {
  // Calls to an object go to the context that was the thread's default when the object was
  // registered, so this comes before the registration.
  g_main_context_push_thread_default(context_);
  auto settle = [this](bool owned) {
    std::lock_guard lock(mutex_);
    ready_ = true;
    owned_ = owned;
    settled_.notify_all();
  };
  std::unique_ptr<char, decltype(&g_free)> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                                   &g_free);
  GDBusConnection* connection =
      address ? g_dbus_connection_new_for_address_sync(
                    address.get(),
                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr)
              : nullptr;
  if (!connection) {
    // Without a bus, settling at once spares the constructor its full wait.
    settle(false);
    g_main_context_pop_thread_default(context_);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {&SessionManagerFake::onMethod, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so whoever finds the name finds the
  // object too.
  const guint object = g_dbus_connection_register_object(connection, "/org/gnome/SessionManager", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.gnome.SessionManager", 0x4 /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Stays 0 when the request fails, which counts as not owned, as does any answer but 1.
  guint answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  settle(answer == 1);  // primary owner
  g_main_loop_run(loop_);
  g_dbus_connection_unregister_object(connection, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  g_main_context_pop_thread_default(context_);
}

}  // namespace lumisafe::testing
