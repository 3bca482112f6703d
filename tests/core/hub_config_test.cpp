#include "core/hub_config.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

using testing::Sandbox;
using testing::writeFile;

TEST(HubConfig, UsableUrls) {
  struct Case {
    const char* url;
    bool usable;
  } cases[] = {
      {"https://hub.example.org", true},
      {"https://hub.example.org:8443/base/", true},
      {"https://127.0.0.1:9", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.9.9", true},
      {"http://[::1]:8080", true},
      {"http://localhost:8080", true},
      {"http://LocalHost", true},
      {"http://hub.example.org", false},
      {"http://192.168.1.2:8080", false},
      {"http://128.0.0.1", false},
      {"http://localhost.example.org", false},
      {"ftp://127.0.0.1", false},
      {"hub.example.org", false},
      {"", false},
      {"https://", false},
      {"https://exa mple.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHubUrl(c.url), c.usable) << c.url;
}

TEST(HubConfig, EnvironmentFirstThenHubJson) {
  Sandbox box;
  const auto json = box / "hub.json";
  writeFile(json, R"({"url":"https://hub.example.org","fingerprint":"AB12","note":"x"})");

  auto fromFile = findHubConfig(std::nullopt, json);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->url, "https://hub.example.org");
  EXPECT_EQ(fromFile->fingerprint, "AB12");

  auto fromEnv = findHubConfig("https://other.example.org:9", json);
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->url, "https://other.example.org:9");
  EXPECT_EQ(fromEnv->fingerprint, "");

  for (const char* bad : {"", "not a url", "http://hub.example.org"}) {
    auto fallback = findHubConfig(bad, json);
    ASSERT_TRUE(fallback) << bad;
    EXPECT_EQ(fallback->url, "https://hub.example.org") << bad;
  }
}

TEST(HubConfig, UnusableHubJson) {
  Sandbox box;
  const auto json = box / "hub.json";
  for (const char* text : {
           R"({"url":"https://h","fingerprint":"","port":8443})",
           R"({"url":"https://h"})",
           R"({"fingerprint":""})",
           R"({"url":"http://hub.example.org","fingerprint":""})",
           R"({"url":"relative","fingerprint":""})",
           R"(["https://h"])",
           "{",
           "",
       }) {
    writeFile(json, text);
    EXPECT_FALSE(findHubConfig(std::nullopt, json)) << text;
  }
  EXPECT_FALSE(findHubConfig(std::nullopt, box / "missing.json"));
  EXPECT_FALSE(findHubConfig(std::nullopt, box.path()));
}

}  // namespace
}  // namespace lumisafe
