/*
 * Checks where the hub's address and certificate fingerprint come from and which values are
 * accepted. findHubConfig looks through its sources in order and passes over unusable ones without
 * an error, while checkedHubConfig and writeHubConfig, which handle what the user typed, throw a
 * VaultError with a message to show. The tests write real files into a sandbox and read them back
 * through findHubConfig, so the writer and the reader are held to the same format.
 */
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/vault_error.hpp"
#include "core/hub_config.hpp"
#include "core/platform.hpp"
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
  // An additional member does no harm while its value is a string, like this note. A number spoils
  // the whole object, as the port in UnusableHubJson shows.
  writeFile(json, R"({"url":"https://hub.example.org","fingerprint":"AB12","note":"x"})");

  auto fromFile = findHubConfig(std::nullopt, json);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->url, "https://hub.example.org");
  EXPECT_EQ(fromFile->fingerprint, "AB12");

  auto fromEnv = findHubConfig("https://other.example.org:9", json);
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->url, "https://other.example.org:9");
  // Nothing is mixed between sources: the address from the environment does not take the AB12 that
  // belongs to the file's hub.
  EXPECT_EQ(fromEnv->fingerprint, "");

  // An empty or unusable variable counts as not set, so the file answers instead of the search
  // ending in failure.
  for (const char* bad : {"", "not a url", "http://hub.example.org"}) {
    auto fallback = findHubConfig(bad, json);
    ASSERT_TRUE(fallback) << bad;
    EXPECT_EQ(fallback->url, "https://hub.example.org") << bad;
  }
}

TEST(HubConfig, UnusableHubJson) {
  Sandbox box;
  const auto json = box / "hub.json";
  // Both members must be present. An empty fingerprint is a valid value, but leaving the member
  // out makes the file unusable, and so does a usable-looking address inside an array.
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
  // A folder given in place of the file must yield no configuration, just like a missing file, and
  // not an exception.
  EXPECT_FALSE(findHubConfig(std::nullopt, box.path()));
}

// The environment, then the application's own hub.json, then the one the user wrote: each one that is missing
// or unusable hands over to the next.
TEST(HubConfig, UserHubJsonComesLast) {
  Sandbox box;
  const auto bundled = box / "resources" / "hub.json";
  const auto user = box / "config" / "lumisafe" / "hub.json";
  const std::string bundledText = R"({"url":"https://bundled.example.org","fingerprint":"aa"})";
  const std::string userText = R"({"url":"https://mine.example.org","fingerprint":"bb"})";
  // For the two files nullopt means that the file is not written. For url it means that no
  // configuration is expected at all.
  struct Case {
    std::optional<std::string> environment;
    std::optional<std::string> bundled, user;
    std::optional<std::string> url, fingerprint;
  } cases[] = {
      {"https://env.example.org", bundledText, userText, "https://env.example.org", ""},
      {std::nullopt, bundledText, userText, "https://bundled.example.org", "aa"},
      {"not a url", std::nullopt, userText, "https://mine.example.org", "bb"},
      {std::nullopt, R"({"url":"https://bundled.example.org"})", userText, "https://mine.example.org", "bb"},
      {std::nullopt, std::nullopt, R"({"url":"ftp://mine.example.org","fingerprint":""})", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share one sandbox, so a file left by the previous row would answer for one that
    // should be missing.
    std::filesystem::remove_all(box / "resources");
    std::filesystem::remove_all(box / "config");
    if (c.bundled) writeFile(bundled, *c.bundled);
    if (c.user) writeFile(user, *c.user);
    const auto found = findHubConfig(c.environment, bundled, user);
    // This has to be an ASSERT: the code below reads both found and c.url, which is sound once
    // they agree on having a value.
    ASSERT_EQ(found.has_value(), c.url.has_value()) << c.bundled.value_or("-") << " " << c.user.value_or("-");
    if (!found) continue;
    EXPECT_EQ(found->url, *c.url);
    EXPECT_EQ(found->fingerprint, *c.fingerprint);
  }
}

TEST(HubConfig, TypedInHubIsCheckedAndNormalised) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string colons;
  // Gives "01:23:45" and so on, with no colon before the first pair: 32 pairs joined by 31 colons.
  for (std::size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  std::string upper = colons;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The address loses its surrounding spaces and nothing else: the upper-case scheme and the final
  // slash stay as typed. The fingerprint is reduced to 64 lower-case digits, whatever spaces,
  // colons or line breaks stood between them.
  struct Good {
    std::string url, fingerprint, wantUrl, wantFingerprint;
  } good[] = {
      {"https://photos.example.org", "", "https://photos.example.org", ""},
      {"  https://photos.example.org:8443/  ", hex, "https://photos.example.org:8443/", hex},
      {"HTTPS://192.168.1.20:8443", colons, "HTTPS://192.168.1.20:8443", hex},
      {"https://[fd00::1]:8443", " " + upper + "\n", "https://[fd00::1]:8443", hex},
      {"https://hub", "01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef",
       "https://hub", hex},
      // Separators alone are no fingerprint at all: the ordinary certificate check.
      {"https://hub", " :: ", "https://hub", ""},
  };
  for (const auto& c : good) {
    const HubConfig config = checkedHubConfig(c.url, c.fingerprint);
    EXPECT_EQ(config.url, c.wantUrl) << c.url;
    EXPECT_EQ(config.fingerprint, c.wantFingerprint) << c.fingerprint;
  }

  const std::string https = "Адрес сервера должен начинаться с https://";
  const std::string host = "В адресе сервера нет имени сервера или есть лишние знаки";
  const std::string digits = "Отпечаток сертификата состоит из 64 шестнадцатеричных цифр";
  // The rule is stricter than isHubUrl: a typed address needs https even for 127.0.0.1. The
  // address is checked for being empty first, so three spaces with a good fingerprint still ask
  // for the address. The last four rows have 62 digits, 66 digits, a prefix, and 64 characters of
  // which two are not hexadecimal.
  struct Bad {
    std::string url, fingerprint, message;
  } bad[] = {
      {"", "", "Введите адрес сервера"},
      {"   ", hex, "Введите адрес сервера"},
      {"http://photos.example.org", "", https},
      {"http://127.0.0.1:8443", "", https},
      {"photos.example.org", "", https},
      {"ftp://photos.example.org", "", https},
      {"https://", "", host},
      {"https:///path", "", host},
      {"https://exa mple.org", "", host},
      {"https://photos.example.org", hex.substr(2), digits},
      {"https://photos.example.org", hex + "00", digits},
      {"https://photos.example.org", "sha256:" + hex, digits},
      {"https://photos.example.org", hex.substr(0, 62) + "zz", digits},
  };
  for (const auto& c : bad) {
    try {
      checkedHubConfig(c.url, c.fingerprint);
      // Reached when nothing was thrown; without it an accepted bad value would pass the test
      // unnoticed.
      ADD_FAILURE() << "accepted " << c.url << " " << c.fingerprint;
    } catch (const VaultError& error) {
      EXPECT_EQ(error.message, c.message) << c.url << " " << c.fingerprint;
    }
  }
}

TEST(HubConfig, WrittenHubJsonReadsBackWhole) {
  Sandbox box;
  const auto file = box / "config" / "lumisafe" / "hub.json";
  // Nothing here creates config/lumisafe beforehand, so the write has to make the folders itself.
  writeHubConfig(file, HubConfig{"https://photos.example.org:8443", std::string(64, 'a')});
  auto read = findHubConfig(std::nullopt, box / "none.json", file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, "https://photos.example.org:8443");
  EXPECT_EQ(read->fingerprint, std::string(64, 'a'));
  // A second write replaces the first, leaving no temporary file beside it.
  writeHubConfig(file, HubConfig{"https://other.example.org", ""});
  // The empty path stands for the bundled file and yields nothing, which leaves the user's file to
  // answer.
  EXPECT_EQ(findHubConfig(std::nullopt, {}, file)->url, "https://other.example.org");
  // A default-made directory iterator is the end, so the distance is the number of entries in the
  // folder: hub.json alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  // A folder where the file should be: the user is told where it could not be written.
  std::filesystem::create_directories(box / "blocked" / "hub.json");
  try {
    writeHubConfig(box / "blocked" / "hub.json", HubConfig{"https://h", ""});
    ADD_FAILURE() << "wrote over a folder";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.message, "Не удалось сохранить настройки сервера в " + (box / "blocked" / "hub.json").string());
  }
}

TEST(HubConfig, UserFileFollowsTheConfigHomeAndTestMode) {
  EXPECT_EQ(userHubConfigFile({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}), "/c/lumisafe/hub.json");
  EXPECT_EQ(userHubConfigFile({{"HOME", "/h"}}), "/h/.config/lumisafe/hub.json");
  // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
  EXPECT_EQ(userHubConfigFile({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}), "/h/.config/lumisafe/hub.json");
  // In test mode LUMISAFE_SUPPORT changes the folder's name and not its place, so a test run can't
  // overwrite the user's real hub.json.
  EXPECT_EQ(userHubConfigFile({{"XDG_CONFIG_HOME", "/c"}, {"LUMISAFE_SUPPORT", "/s"}}), "/c/lumisafe.test/hub.json");
}

}  // namespace
}  // namespace lumisafe
