/*
 * Keeps the system from sleeping or going idle by asking logind for an inhibitor lock over D-Bus.
 * The lock comes as a file descriptor, which the returned activity owns, so destroying the
 * activity ends it. A failure at any step gives a null activity.
 */
#include "backup/logind_keep_awake.hpp"

#include "common/file_descriptor.hpp"
#include "common/glib_handles.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace lumisafe {
namespace {

// logind keeps the lock while any copy of the descriptor it handed out stays open.
class InhibitorLock final : public KeepAwake::Activity {
 public:
  explicit InhibitorLock(FileDescriptor fd) : fd_(std::move(fd)) {}

 private:
  FileDescriptor fd_;
};

GObjectPtr<GDBusConnection> connect(const std::string& address) {
  GError* failure = nullptr;
  GDBusConnection* connection =
      address.empty() ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure)
                      : g_dbus_connection_new_for_address_sync(
                            address.c_str(),
                            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                            nullptr, nullptr, &failure);
  GErrorPtr error(failure);
  return GObjectPtr<GDBusConnection>(connection);
}

}  // namespace

LogindKeepAwake::LogindKeepAwake(std::string busAddress, std::chrono::milliseconds timeout)
    : busAddress_(std::move(busAddress)), timeout_(timeout) {}

std::unique_ptr<KeepAwake::Activity> LogindKeepAwake::begin(const std::string& reason) {
  auto connection = connect(busAddress_);
  if (!connection) return nullptr;
  GUnixFDList* received = nullptr;
  GError* failure = nullptr;
  // "block" refuses sleep outright, where "delay" would only postpone it. The timeout covers this
  // call, not the connecting before it.
  GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep:idle", "Lumisafe", reason.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout_.count()), nullptr, &received,
      nullptr, &failure));
  GErrorPtr error(failure);
  GObjectPtr<GUnixFDList> descriptors(received);
  if (!reply || !descriptors) return nullptr;
  gint32 handle = -1;
  g_variant_get(reply.get(), "(h)", &handle);
  // The handle is an index into the descriptor list, not a descriptor itself. GLib returns a
  // duplicate, which stays open after the list closes its own, or -1 on failure.
  FileDescriptor fd(g_unix_fd_list_get(descriptors.get(), handle, nullptr));
  if (!fd) return nullptr;
  return std::make_unique<InhibitorLock>(std::move(fd));
}

}  // namespace lumisafe
