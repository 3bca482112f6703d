#include "backup/logind_keep_awake.hpp"

#include "file_descriptor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace lumisafe {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

// logind keeps the lock while any copy of the descriptor it handed out stays open.
class InhibitorLock final : public KeepAwake::Activity {
 public:
  explicit InhibitorLock(FileDescriptor fd) : fd_(std::move(fd)) {}

 private:
  FileDescriptor fd_;
};

std::unique_ptr<GDBusConnection, Unref> connect(const std::string& address) {
  GError* failure = nullptr;
  GDBusConnection* connection =
      address.empty() ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure)
                      : g_dbus_connection_new_for_address_sync(
                            address.c_str(),
                            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                            nullptr, nullptr, &failure);
  std::unique_ptr<GError, ErrorFree> error(failure);
  return std::unique_ptr<GDBusConnection, Unref>(connection);
}

}  // namespace

LogindKeepAwake::LogindKeepAwake(std::string busAddress, std::chrono::milliseconds timeout)
    : busAddress_(std::move(busAddress)), timeout_(timeout) {}

std::unique_ptr<KeepAwake::Activity> LogindKeepAwake::begin(const std::string& reason) {
  auto connection = connect(busAddress_);
  if (!connection) return nullptr;
  GUnixFDList* received = nullptr;
  GError* failure = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep:idle", "Lumisafe", reason.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout_.count()), nullptr, &received,
      nullptr, &failure));
  std::unique_ptr<GError, ErrorFree> error(failure);
  std::unique_ptr<GUnixFDList, Unref> descriptors(received);
  if (!reply || !descriptors) return nullptr;
  gint32 handle = -1;
  g_variant_get(reply.get(), "(h)", &handle);
  FileDescriptor fd(g_unix_fd_list_get(descriptors.get(), handle, nullptr));
  if (!fd) return nullptr;
  return std::make_unique<InhibitorLock>(std::move(fd));
}

}  // namespace lumisafe
