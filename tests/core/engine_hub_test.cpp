#include "backup/folder_consent.hpp"
#include "common/async.hpp"
#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "engine_fixture.hpp"

#include <gmock/gmock.h>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;

// A build without a hub.json of its own: the user sets the hub.
class EngineHubTest : public EngineFixture {
 protected:
  EngineHubTest() { std::filesystem::remove(box / "resources" / "hub.json"); }

  std::filesystem::path userFile() const { return box / "config" / "lumisafe.test" / "hub.json"; }
};

TEST_F(EngineHubTest, ASetHubIsUsedAtOnceAndAtTheNextStart) {
  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
  auto engine = make();
  EXPECT_EQ(engine->snapshot()["hubReady"], false);
  EXPECT_EQ(signIn(*engine), "Сервер не настроен в этой сборке");

  std::string pin = testCertificates().selfSigned.leafFingerprint;
  for (char& c : pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pin.insert(2, ":");
  EXPECT_TRUE(engine->setHub(" " + hub.url() + " ", pin));
  EXPECT_EQ(engine->snapshot()["hubReady"], true);
  loop.advance(100ms);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(parseJson(readFileBytes(userFile()).value()).value(),
            (Value{{"url", hub.url()}, {"fingerprint", testCertificates().selfSigned.leafFingerprint}}));

  // The pinned hub answers the sign-in, without a restart.
  EXPECT_EQ(signIn(*engine), std::nullopt);
  EXPECT_EQ(engine->account(), "ivan@example.org");
  settle();
  auto again = make();
  EXPECT_EQ(again->snapshot()["hubReady"], true);
  EXPECT_EQ(again->hub()->token(), "T-1");
}

TEST_F(EngineHubTest, ARefusedHubChangesNothing) {
  auto engine = make();
  for (const auto& [url, fingerprint] : std::vector<std::pair<std::string, std::string>>{
           {"http://" + hub.url().substr(8), ""}, {hub.url(), "abc"}}) {
    EXPECT_THROW(engine->setHub(url, fingerprint), VaultError) << url;
    EXPECT_EQ(engine->snapshot()["hubReady"], false);
    EXPECT_FALSE(std::filesystem::exists(userFile()));
  }
}

TEST_F(EngineHubTest, AnotherHubSignsOutAndTheBuildsOwnStillDecides) {
  writeFile(box / "resources" / "hub.json",
            R"({"url":")" + hub.url() + R"(","fingerprint":")" + testCertificates().selfSigned.leafFingerprint + "\"}");
  auto engine = signedIn();
  // The resources' hub.json comes first: the file is written but the hub stays, and so does the session.
  EXPECT_FALSE(engine->setHub("https://elsewhere.example.org", ""));
  EXPECT_TRUE(std::filesystem::exists(userFile()));
  EXPECT_EQ(engine->hubConfig()->url, hub.url());
  EXPECT_TRUE(engine->hub());

  // Without it, the user's hub takes over, and a token of the old hub is not sent to the new one.
  std::filesystem::remove(box / "resources" / "hub.json");
  hub.reply("POST", "/v1/logout", {200, "{}"});
  EXPECT_TRUE(engine->setHub("https://elsewhere.example.org", ""));
  EXPECT_EQ(engine->hubConfig()->url, "https://elsewhere.example.org");
  EXPECT_FALSE(engine->hub());
  EXPECT_FALSE(engine->account());
  EXPECT_FALSE(keychain->read("token"));
}

TEST_F(EngineHubTest, SnapshotListsTheConsentedFolders) {
  std::filesystem::create_directories(box / "Pictures");
  auto consent = std::make_shared<FolderConsent>(box / "support" / "library.json",
                                                 std::vector<std::filesystem::path>{box / "Pictures"});
  EngineSetup s = setup();
  s.library = [consent](const std::filesystem::path&) { return LibraryParts{nullptr, consent}; };
  auto engine = Engine::create(std::move(s));
  EXPECT_EQ(engine->snapshot()["folders"], Value::array());
  consent->record(ConsentAnswer{true, {box / "Pictures", box / "Видео"}});
  EXPECT_EQ(engine->snapshot()["folders"], (Value{(box / "Pictures").string(), (box / "Видео").string()}));
  EXPECT_THAT(engine->folders(), ElementsAre(box / "Pictures", box / "Видео"));
  consent->record(ConsentAnswer{false, {}});
  EXPECT_EQ(engine->snapshot()["folders"], Value::array());
}

}  // namespace
}  // namespace lumisafe::testing
