#pragma once

#include "hub/hub_client.hpp"
#include "support/test_hub.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace lumisafe::testing {

// A test hub with its self-signed certificate and a client pinned to it.
class HubFixture : public ::testing::Test {
 protected:
  std::shared_ptr<HubClient> client(std::string token = {}, TransportOptions options = {}) {
    return std::make_shared<HubClient>(hub.url(), testCertificates().selfSigned.leafFingerprint, std::move(token),
                                       std::move(options));
  }
  RecordedRequest only() {
    auto all = hub.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }

  TestHub hub;
};

}  // namespace lumisafe::testing
