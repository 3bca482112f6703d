#pragma once

#include "support/postgres_cluster.hpp"

#include <string>

namespace lumisafe::testing {

// One PostgreSQL cluster for the whole test program, started before the first test and stopped after
// the last; each test takes a fresh database of its own from it.
PostgresCluster& sharedCluster();
// A fresh, empty database of the shared cluster; returns its URL.
std::string freshDatabaseUrl();

}  // namespace lumisafe::testing
