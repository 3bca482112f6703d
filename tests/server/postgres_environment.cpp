#include "postgres_environment.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace lumisafe::testing {
namespace {

std::unique_ptr<PostgresCluster> cluster;

class ClusterEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { cluster.reset(); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

}  // namespace

// Started on first use: test programs run one case per process under ctest, and most cases need none.
PostgresCluster& sharedCluster() {
  if (!cluster) {
    cluster = std::make_unique<PostgresCluster>();
    cluster->start();
  }
  return *cluster;
}

std::string freshDatabaseUrl() {
  PostgresCluster& shared = sharedCluster();
  return shared.url(shared.createDatabase("hub"));
}

}  // namespace lumisafe::testing
