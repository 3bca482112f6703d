#pragma once

#include "connection_server.hpp"
#include "hub_services.hpp"
#include "server/sessions.hpp"

#include <httplib.h>

#include <functional>
#include <string>

namespace lumisafe::server {

// One request as a route handler sees it. For routes that need a signed-in account, `account` and
// `token` are set; for routes with a hash in the path, `sha` holds it, already checked.
struct Call {
  const httplib::Request& request;
  httplib::Response& response;
  HubServices& hub;
  AccountRef account;
  std::string token;
  std::string sha;
};

using RouteHandler = void (*)(Call&);

// The handlers, one per row of the routing table.
void reportHealth(Call& call);
void registerAccount(Call& call);
void signIn(Call& call);
void signOut(Call& call);
void describeAccount(Call& call);
void listPhotos(Call& call);
void sendOriginal(Call& call);
void removePhoto(Call& call);
void sendThumb(Call& call);
void storeThumb(Call& call);
void probeUpload(Call& call);
void storeChunk(Call& call);

// Registers every route of the hub, and the answers for what no route takes. `log`, when set, gets one
// line for every answered request.
void installRoutes(ConnectionServer& server, HubServices& hub,
                   const std::function<void(const std::string&)>& log);

}  // namespace lumisafe::server
