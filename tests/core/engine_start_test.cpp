/*
 * Checks what an engine restores when it is made and what its timers do afterwards. The tests fill
 * the fixture's keychain, environment, resources and library first, then make the engine and move
 * the loop's clock by exact amounts. Backup runs are observed from outside, through the requests
 * the test hub has recorded.
 */
#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

class EngineStartTest : public EngineFixture {};

TEST_F(EngineStartTest, TestModeKeepsItsOwnFolderKeychainAndSettings) {
  auto engine = make();
  EXPECT_EQ(engine->support(), box / "support");
  EXPECT_TRUE(std::filesystem::is_directory(box / "support" / "cache"));
  EXPECT_EQ(keychainService, "Lumisafe.test");
  EXPECT_EQ(preferenceSuite, "lumisafe.test");
  EXPECT_EQ(preferences->boolean("enabled"), true);
  EXPECT_EQ(preferences->string("accent"), "#e0407a");
  EXPECT_EQ(preferences->string("theme"), "system");
  EXPECT_FALSE(engine->hub());
  EXPECT_FALSE(engine->account());
}

TEST_F(EngineStartTest, SignedInStateComesBackOnlyWithAHub) {
  // A token and a configured hub are both needed to be signed in. The login merely supplies the
  // account name, so the second row is signed in with no account.
  struct Case {
    bool token, login, hubConfigured;
    bool signedIn;
    std::optional<std::string> account;
  } cases[] = {
      {true, true, true, true, "ivan@example.org"},
      {true, false, true, true, std::nullopt},
      {true, true, false, false, std::nullopt},
      {false, true, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new keychain for each row, or a token stored by an earlier row would sign in a later one.
    keychain = std::make_shared<MemoryKeychain>();
    if (c.token) keychain->store("token", "tok-1");
    if (c.login) keychain->store("login", "ivan@example.org");
    if (!c.hubConfigured) std::filesystem::remove(box / "resources" / "hub.json");
    auto engine = make();
    EXPECT_EQ(engine->hub() != nullptr, c.signedIn);
    EXPECT_EQ(engine->account(), c.account);
    if (c.signedIn) {
      EXPECT_EQ(engine->hub()->token(), "tok-1");
    }
  }
}

TEST_F(EngineStartTest, EnvironmentHubUrlWinsWithoutAPin) {
  environment["LUMISAFE_HUB_URL"] = "https://elsewhere.example.org:8443";
  auto engine = make();
  ASSERT_TRUE(engine->hubConfig());
  EXPECT_EQ(engine->hubConfig()->url, "https://elsewhere.example.org:8443");
  // The fingerprint in hub.json belongs to that hub's certificate, so it must not be carried over
  // to an address from the environment.
  EXPECT_EQ(engine->hubConfig()->fingerprint, "");
  environment["LUMISAFE_HUB_URL"] = "http://hub.example.org";  // plain http off this machine: not usable
  EXPECT_EQ(make()->hubConfig()->url, hub.url());
}

TEST_F(EngineStartTest, ChangeNotificationsAreCoalesced) {
  auto engine = make();
  engine->update();
  // The 100 ms count from the first update: the two at 30 ms neither extend the wait nor add a
  // notification. Nothing has fired at 99 ms, and one comes at 100 ms.
  loop.advance(30ms);
  engine->update();
  engine->update();
  loop.advance(69ms);
  EXPECT_EQ(changes, 0);
  loop.advance(1ms);
  EXPECT_EQ(changes, 1);
  // A further quiet 100 ms shows that the merged updates left no second notification behind. The
  // total of 2 below is the first one plus the one for the new update.
  loop.advance(100ms);
  engine->update();
  loop.advance(100ms);
  EXPECT_EQ(changes, 2);
}

TEST_F(EngineStartTest, AutomaticBackupAfterFiveSecondsAndEveryFifteenMinutes) {
  library->add("A/L0/001", MediaType::image, std::nullopt, std::nullopt);
  hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "GET" && r.target.ends_with("/upload")) return Reply{200, R"({"exists":true,"offset":0})"};
    return Reply{200, "{}"};
  });
  // A run asks about an asset's upload before anything else is sent for it, so with one asset this
  // count tells how many runs had work to do.
  auto probes = [this] {
    int n = 0;
    for (const auto& r : hub.requests()) n += r.target.ends_with("/upload");
    return n;
  };
  auto engine = signedIn();
  engine->start();
  // One millisecond short of the five seconds, so that a timer firing early is caught.
  loop.advance(4999ms);
  settle();
  EXPECT_EQ(probes(), 0);
  loop.advance(1ms);
  settle();
  EXPECT_EQ(probes(), 1);
  EXPECT_EQ(engine->sync().known().size(), 1u);

  // Edited since: the next timer run sends it again; with backup switched off nothing runs.
  library->assets[0].modificationDate = Date(std::chrono::seconds(1000));
  // The clock goes from 5 s to 905 s, which covers a fifteen-minute timer whether it counts from
  // start() or from the first run.
  loop.advance(900s);
  settle();
  EXPECT_EQ(probes(), 2);
  engine->setBackup("enabled", false);
  library->assets[0].modificationDate = Date(std::chrono::seconds(2000));
  loop.advance(900s);
  settle();
  EXPECT_EQ(probes(), 2);
}

TEST_F(EngineStartTest, NoAutomaticBackupWhenSignedOutOrWithoutAccess) {
  library->add("A/L0/001", MediaType::image, std::nullopt, std::nullopt);
  authorization->access = LibraryAccess::denied;
  auto engine = signedIn();
  engine->start();
  loop.advance(5s);
  settle();
  // Access is given back before signing out, so that in the second half being signed out is the
  // one thing holding the backup back.
  authorization->access = LibraryAccess::authorized;
  engine->signOut();
  loop.advance(900s);
  settle();
  // Signing out may itself call the hub, so the logout request is the one target allowed here.
  for (const auto& r : hub.requests()) EXPECT_EQ(r.target, "/v1/logout");
}

}  // namespace
}  // namespace lumisafe::testing
