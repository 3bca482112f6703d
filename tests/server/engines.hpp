#pragma once

#include "postgres_environment.hpp"
#include "server/hub_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lumisafe::testing {

// The storage engines every endpoint test runs on: the folder's SQLite file, and PostgreSQL (a fresh
// database of the test program's cluster for each test).
enum class Engine { Sqlite, Postgres };

inline const auto kEngines = ::testing::Values(Engine::Sqlite, Engine::Postgres);

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Sqlite ? "sqlite" : "postgresql";
}

// Sets a hub's storage for the engine, then applies `more`.
inline std::function<void(server::HubOptions&)> onEngine(Engine engine,
                                                         std::function<void(server::HubOptions&)> more = {}) {
  const std::string url = engine == Engine::Postgres ? freshDatabaseUrl() : std::string();
  return [url, more](server::HubOptions& options) {
    options.storage.url = url;
    if (more) more(options);
  };
}

}  // namespace lumisafe::testing
