#pragma once

#include "server/database.hpp"

namespace lumisafe::server {

// Creates the hub's tables, or brings an older database up to date; false when it cannot.
bool ensureSchema(const Database& db);

}  // namespace lumisafe::server
