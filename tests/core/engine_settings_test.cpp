/*
 * Drives an engine built on the shared fixture and reads its state back as one JSON snapshot.
 * First the whole snapshot of a new engine is compared; then values go in through set and
 * setBackup, and the theme, the backup switch and the number of change notifications are checked.
 * Fixture members such as the library access are set before the engine is made, and time moves
 * when the test advances the loop.
 */
#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

class EngineSettingsTest : public EngineFixture {};

TEST_F(EngineSettingsTest, FreshSnapshot) {
  authorization->access = LibraryAccess::notDetermined;
  auto engine = make();
  Value expected = parseJson(R"({
    "platform": "linux", "account": null, "hubReady": true, "permission": "unknown", "folders": [],
    "backup": {"enabled": true, "running": false, "total": 0, "done": 0, "uploaded": 0, "current": "",
               "last": 0.0, "hubCheckedAt": 0.0, "error": "", "failed": [], "failedCount": 0, "wifiOnly": false,
               "charging": false,
               "bytesSent": 0, "bytesTotal": 0, "speed": 0.0, "secondsLeft": null, "stalled": false,
               "notCopied": 0, "cutShort": false, "waitingForHub": false, "scanning": false, "scanFound": 0,
               "scanToRead": 0, "scanRead": 0},
    "restore": {"running": false, "total": 0, "done": 0, "bytes": 0, "current": "", "error": "", "folder": "",
                "failed": [], "failedCount": 0},
    "settings": {"accent": "#e0407a", "theme": "system"}})")
                       .value();
  // The test hub's address and certificate fingerprint are known at run time, so they can't stand
  // in the literal above.
  expected["hub"] = {{"url", hub.url()}, {"fingerprint", testCertificates().selfSigned.leafFingerprint}};
  EXPECT_EQ(engine->snapshot(), expected);
  // JSON equality treats 0 and 0.0 as the same number, so the comparison above would pass with the
  // wrong number type. These two checks pin the types.
  EXPECT_TRUE(engine->snapshot()["backup"]["last"].is_number_float());
  EXPECT_TRUE(engine->snapshot()["backup"]["total"].is_number_integer());
}

TEST_F(EngineSettingsTest, SetAndSetBackupRules) {
  struct Case {
    bool backup;  // setBackup instead of set
    const char* key;
    Value value;
    const char* theme;
    bool enabled;
    bool notifies;
  } cases[] = {
      {false, "theme", "dark", "dark", true, true},
      {false, "theme", nullptr, "system", true, true},
      {false, "theme", "dark", "dark", true, true},
      {false, "theme", 5, "system", true, true},
      {false, "language", "en", "system", true, false},
      {false, "Theme", "dark", "system", true, false},
      {true, "enabled", false, "system", false, true},
      {true, "enabled", "no", "system", true, true},
      {true, "enabled", false, "system", false, true},
      {true, "other", true, "system", false, true},
  };
  authorization->access = LibraryAccess::denied;  // no run may start here
  auto engine = make();
  // All rows share one engine, so their order matters: "dark" is set again before 5 so that the
  // fall back to "system" can be seen. In the same way "no" follows false and brings the switch
  // back to true.
  for (const auto& c : cases) {
    const int before = changes;
    if (c.backup) engine->setBackup(c.key, c.value);
    else engine->set(c.key, c.value);
    // Notifications are held back for 100 ms, so each row must wait that long before its count is
    // read.
    loop.advance(100ms);
    const Value snapshot = engine->snapshot();
    EXPECT_EQ(snapshot["settings"]["theme"], c.theme) << c.key << " " << c.value;
    EXPECT_EQ(snapshot["backup"]["enabled"], c.enabled) << c.key << " " << c.value;
    EXPECT_EQ(changes - before, c.notifies ? 1 : 0) << c.key << " " << c.value;
  }
  EXPECT_EQ(preferences->string("accent"), "#e0407a");
}

TEST_F(EngineSettingsTest, SwitchingBackupOnStartsARunOnlyForTheBooleanTrue) {
  library->add("A/L0/001", MediaType::image, std::nullopt, std::nullopt);
  // The hub claims to hold the content already, so a run can finish without sending any bytes.
  hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.ends_with("/upload")) return Reply{200, R"({"exists":true,"offset":0})"};
    return Reply{200, "{}"};
  });
  auto engine = signedIn();
  // "yes" leaves backup enabled, as any non-boolean does, but must not count as switching it on:
  // the hub hears nothing.
  engine->setBackup("enabled", "yes");
  settle();
  EXPECT_TRUE(hub.requests().empty());
  engine->setBackup("enabled", true);
  settle();
  EXPECT_EQ(engine->sync().known().size(), 1u);
}

}  // namespace
}  // namespace lumisafe::testing
