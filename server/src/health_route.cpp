#include "http_reply.hpp"
#include "route_table.hpp"

#include <unistd.h>

namespace lumisafe::server {

// For a load balancer: this hub can serve when its database answers and its store folder is there and
// writable. Nothing about accounts is read, so it needs no sign-in.
void reportHealth(Call& call) {
  const std::filesystem::path objects = call.hub.folder / "objects";
  const std::filesystem::path uploads = call.hub.folder / "uploads";
  std::error_code error;
  const bool folders = std::filesystem::is_directory(objects, error) && std::filesystem::is_directory(uploads, error) &&
                       ::access(objects.c_str(), W_OK | X_OK) == 0 && ::access(uploads.c_str(), W_OK | X_OK) == 0;
  if (!folders) return sendError(call.response, 503, "Папка хранилища недоступна");
  if (!call.hub.storage.reachable()) return sendError(call.response, 503, "База данных недоступна");
  sendJson(call.response, 200, Value{{"ok", true}});
}

}  // namespace lumisafe::server
