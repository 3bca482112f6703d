#include "backup/folder_consent.hpp"
#include "common/async.hpp"
#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "engine_fixture.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>

#include <thread>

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

// Before a typed-in hub is kept, it is reached as the client would reach it: a fingerprint with one wrong
// digit is told at once, with the one the hub really has, rather than at the first sign-in.
TEST_F(EngineHubTest, CheckHubConnectsBeforeAnythingIsKept) {
  const ServerIdentity& pinned = testCertificates().selfSigned;
  std::string typo = pinned.leafFingerprint;
  typo[10] = typo[10] == '0' ? '1' : '0';
  std::string gone;
  {
    TestHub closed;
    gone = closed.url();
  }
  TestHub chained(testCertificates().chained);
  std::string colons;
  for (std::size_t i = 0; i < pinned.leafFingerprint.size(); i += 2)
    colons += (i ? ":" : "") + pinned.leafFingerprint.substr(i, 2);
  struct Case {
    const char* name;
    std::string url;
    std::string fingerprint;
    TransportOptions transport;
    std::optional<std::string> error;  // none: accepted
  };
  TransportOptions trustingTheTestAuthority;
  trustingTheTestAuthority.extraAuthorities = testCertificates().authorityFile;
  const std::vector<Case> cases = {
      {"the right pin, as a browser shows it", hub.url(), colons, {}, std::nullopt},
      {"one wrong digit", hub.url(), typo, {},
       "Отпечаток не совпадает с сертификатом сервера: " + pinned.leafFingerprint},
      {"another hub's certificate", hub.url(), testCertificates().otherSelfSigned.leafFingerprint, {},
       "Отпечаток не совпадает с сертификатом сервера: " + pinned.leafFingerprint},
      {"no pin for a certificate of its own", hub.url(), "", {},
       "Сертификат сервера не заверен признанным центром. Если сервер выпустил его сам, укажите отпечаток: " +
           pinned.leafFingerprint},
      {"no pin for a chain the authorities trust", chained.url(), "", trustingTheTestAuthority, std::nullopt},
      {"nobody listening", gone, pinned.leafFingerprint, {}, "Нет связи с сервером"},
      {"not an address", "photos", "", {}, "Адрес сервера должен начинаться с https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSetup s = setup();
    s.transport.extraAuthorities = c.transport.extraAuthorities;
    auto engine = Engine::create(std::move(s));
    const std::size_t before = hub.requests().size();
    std::optional<std::string> error;
    try {
      const HubConfig checked = engine->checkHub(c.url, c.fingerprint);
      EXPECT_EQ(checked.url, c.url);
      EXPECT_EQ(checked.fingerprint, c.fingerprint.empty() ? "" : pinned.leafFingerprint);
    } catch (const VaultError& e) {
      error = e.message;
    }
    EXPECT_EQ(error, c.error);
    // Checking keeps nothing, and a hub not trusted was sent no request.
    EXPECT_FALSE(std::filesystem::exists(userFile()));
    EXPECT_EQ(engine->snapshot()["hubReady"], false);
    if (c.error && c.url == hub.url()) {
      EXPECT_EQ(hub.requests().size(), before);
    }
  }
}

TEST_F(EngineHubTest, CheckHubLeavesTheBuildsOwnHubInCharge) {
  writeFile(box / "resources" / "hub.json",
            R"({"url":")" + hub.url() + R"(","fingerprint":")" + testCertificates().selfSigned.leafFingerprint + "\"}");
  auto engine = make();
  EXPECT_THROW(
      {
        try {
          engine->checkHub(hub.url(), testCertificates().selfSigned.leafFingerprint);
        } catch (const VaultError& e) {
          EXPECT_EQ(e.message, "Сервер задан в настройках этой сборки, и они важнее");
          throw;
        }
      },
      VaultError);
  EXPECT_TRUE(hub.requests().empty());
}

// The user's hub.json changed by another program (lumisafe-cli hub set) is taken up by the running
// application: a first hub makes the sign-in possible, another one ends the session with the old.
TEST_F(EngineHubTest, AHubFileChangedByAnotherProgramIsTakenUp) {
  auto engine = make();
  EXPECT_EQ(engine->snapshot()["hubReady"], false);
  // GIO reports the change on the main context; the engine reads the file once it has settled. While the
  // file's folder does not exist yet, GIO looks for it every four seconds.
  const auto waitFor = [&](const std::function<bool()>& done, int rounds = 500) {
    for (int round = 0; round < rounds && !done(); ++round) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      loop.advance(50ms);
      if (!done()) std::this_thread::sleep_for(20ms);
    }
    return done();
  };

  const std::string pin = testCertificates().selfSigned.leafFingerprint;
  writeHubConfig(userFile(), HubConfig{hub.url(), pin});
  ASSERT_TRUE(waitFor([&] { return engine->hubConfig().has_value(); }));
  EXPECT_EQ(engine->snapshot()["hub"], (Value{{"url", hub.url()}, {"fingerprint", pin}}));
  loop.advance(100ms);
  EXPECT_GE(changes, 1);

  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
  EXPECT_EQ(signIn(*engine), std::nullopt);
  ASSERT_TRUE(engine->hub());

  // Written again unchanged: the session goes on.
  writeHubConfig(userFile(), HubConfig{hub.url(), pin});
  waitFor([] { return false; }, 30);
  EXPECT_TRUE(engine->hub());

  // Another hub: the old one's token is given up there and forgotten here.
  hub.reply("POST", "/v1/logout", {200, "{}"});
  writeHubConfig(userFile(), HubConfig{"https://elsewhere.example.org", ""});
  ASSERT_TRUE(waitFor([&] { return engine->hubConfig() && engine->hubConfig()->url != hub.url(); }));
  EXPECT_FALSE(engine->hub());
  EXPECT_FALSE(engine->account());
  EXPECT_FALSE(keychain->read("token"));
  settle();
  bool loggedOut = false;
  for (const RecordedRequest& request : hub.requests())
    loggedOut |= request.method == "POST" && request.target == "/v1/logout" &&
                 request.header("Authorization") == "Bearer T-1";
  EXPECT_TRUE(loggedOut);

  // Removed: no hub at all.
  std::filesystem::remove(userFile());
  ASSERT_TRUE(waitFor([&] { return !engine->hubConfig(); }));
  EXPECT_EQ(engine->snapshot()["hub"], Value(nullptr));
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
