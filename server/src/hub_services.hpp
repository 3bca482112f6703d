#pragma once

#include "server/accounts.hpp"
#include "server/object_store.hpp"
#include "server/photo_index.hpp"
#include "server/rate_limiter.hpp"
#include "server/sessions.hpp"
#include "server/storage.hpp"
#include "server/uploads.hpp"

namespace lumisafe::server {

// What the HTTP routes work with; owned by the server.
struct HubServices {
  const Accounts& accounts;
  const Sessions& sessions;
  const PhotoIndex& index;
  const ObjectStore& store;
  Uploads& uploads;
  RateLimiter& addressAttempts;  // every register and login attempt, per client address
  RateLimiter& loginFailures;    // failed sign-ins, per login
  Storage& storage;
  std::filesystem::path folder;  // the data folder: the store and the partial uploads
};

}  // namespace lumisafe::server
