#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

// When a run finds the hub silent, the engine asks the hub now and then whether it is back (after 10 s, 30 s,
// a minute, then every five minutes) and starts the next run as soon as it answers, without waiting for the
// quarter-hour timer.
class EngineHubWatchTest : public EngineFixture {
 protected:
  EngineHubWatchTest() {
    for (int i = 0; i < 3; ++i)
      library->add("A" + std::to_string(i) + "/L0/001", MediaType::image, Date(std::chrono::seconds(100 - i)),
                   Date(std::chrono::seconds(100 - i)), "photo " + std::to_string(i));
    hub.reply("GET", "/v1/health", {200, R"({"ok":true})"});
    // The hub already holds every file: a probe that finds it is the whole upload.
    hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
      if (r.method == "GET" && r.target.ends_with("/upload"))
        return Reply{200, R"({"exists":true,"offset":0})"};
      return Reply{200, "{}"};
    });
  }

  int count(const std::string& suffix) const {
    int n = 0;
    for (const auto& r : hub.requests()) n += r.target.ends_with(suffix);
    return n;
  }
  int asked() const { return count("/v1/health"); }

  // Lets the work the loop started end, and the loop run what it posted back.
  void drain() {
    for (int i = 0; i < 3; ++i) {
      settle();
      loop.runReady();
    }
  }

  // A run that finds the hub silent from its first asset.
  std::shared_ptr<Engine> cutShort() {
    auto engine = signedIn();
    hub.silence(true);
    engine->startBackup();
    drain();
    EXPECT_EQ(count("/upload"), 2);  // two assets without an answer end the run
    return engine;
  }

  Value backup(const Engine& engine) const { return engine.snapshot()["backup"]; }
};

TEST_F(EngineHubWatchTest, ASilentHubIsAskedAfterTenThirtySixtySecondsThenEveryFiveMinutes) {
  auto engine = cutShort();
  Value shown = backup(*engine);
  EXPECT_EQ(shown["cutShort"], true);
  EXPECT_EQ(shown["notCopied"], 3);
  EXPECT_EQ(shown["waitingForHub"], true);
  EXPECT_EQ(shown["last"], 0.0);

  // Each wait, to the millisecond: nothing a moment before, one question at it.
  const std::chrono::milliseconds waits[] = {10s, 30s, 60s, 300s, 300s, 300s};
  int expected = 0;
  for (const auto wait : waits) {
    loop.advance(wait - 1ms);
    drain();
    EXPECT_EQ(asked(), expected) << wait.count();
    loop.advance(1ms);
    drain();
    EXPECT_EQ(asked(), ++expected) << wait.count();
  }
  EXPECT_EQ(count("/upload"), 2);  // no run while the hub says nothing
}

TEST_F(EngineHubWatchTest, TheNextRunStartsAsSoonAsTheHubAnswersAgain) {
  auto engine = cutShort();
  loop.advance(10s);
  drain();
  loop.advance(30s);
  drain();
  ASSERT_EQ(asked(), 2);

  hub.silence(false);
  loop.advance(60s);
  drain();
  EXPECT_EQ(asked(), 3);
  EXPECT_EQ(count("/upload"), 2 + 3);  // the run went, long before the quarter-hour timer
  EXPECT_EQ(engine->sync().known().size(), 3u);
  const Value shown = backup(*engine);
  EXPECT_EQ(shown["cutShort"], false);
  EXPECT_EQ(shown["notCopied"], 0);
  EXPECT_EQ(shown["waitingForHub"], false);
  EXPECT_GT(shown["last"].get<double>(), 0.0);

  // Nothing more to ask once a run went through.
  loop.advance(20min);
  drain();
  EXPECT_EQ(asked(), 3);
}

// Signed out, or backup switched off: the next question is not asked, and the chain ends.
TEST_F(EngineHubWatchTest, NoQuestionsWhenSignedOutOrBackupSwitchedOff) {
  const std::function<void(Engine&)> ways[] = {
      [](Engine& engine) { engine.signOut(); },
      [](Engine& engine) { engine.setBackup("enabled", false); },
  };
  for (const auto& way : ways) {
    auto engine = cutShort();
    way(*engine);
    hub.clearRequests();
    loop.advance(30min);
    drain();
    EXPECT_EQ(asked(), 0);
    EXPECT_EQ(backup(*engine)["waitingForHub"], false);
    keychain = std::make_shared<MemoryKeychain>();
    preferences = std::make_shared<MemoryPreferenceStore>();
    hub.clearRequests();
  }
}

// Runs that end with the hub silent while a chain goes on join it rather than starting another.
TEST_F(EngineHubWatchTest, OneChainAtATime) {
  auto engine = cutShort();
  loop.advance(5s);
  engine->startBackup();
  drain();
  EXPECT_EQ(count("/upload"), 4);
  loop.advance(5s);
  drain();
  EXPECT_EQ(asked(), 1);
  loop.advance(29s);
  drain();
  EXPECT_EQ(asked(), 1);
  loop.advance(1s);
  drain();
  EXPECT_EQ(asked(), 2);
}

}  // namespace
}  // namespace lumisafe::testing
