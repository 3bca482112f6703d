#include "sync_fixture.hpp"

#include <gmock/gmock.h>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kSomeFailed[] = "Часть снимков не отправилась, попробую ещё";

class RunOutcomesTest : public SyncFixture {
 protected:
  FakePhotoLibrary::Entry failingExport(const std::string& id, std::int64_t seconds,
                                        const std::string& name) {
    FakePhotoLibrary::Entry entry = fakePhoto(id, "x", seconds, name);
    entry.exportFails = true;
    return entry;
  }
};

// Something in the hub's place that answers 200 {} to every request has stored nothing.
TEST_F(RunOutcomesTest, AHubThatAnswers200ToEverythingGetsNothingRecorded) {
  hub.handle([](const RecordedRequest&) -> std::optional<Reply> { return Reply{200, "{}"}; });
  library->add(fakePhoto("A", "a", 2, "a.jpg"));
  library->add(fakePhoto("B", "b", 1, "b.jpg"));
  auto sync = make();
  runBackup(*sync);
  EXPECT_TRUE(sync->known().empty());
  EXPECT_EQ(sync->state(), (BackupState{false, 2, 2, 0, "", kSomeFailed}));
  EXPECT_THAT(sync->tally().failures,
              ElementsAre(FailedAsset{"a.jpg", "сервер отказал"}, FailedAsset{"b.jpg", "сервер отказал"}));
}

// An empty file is no photo: it is passed over quietly rather than failing on every run.
TEST_F(RunOutcomesTest, AnEmptyFileIsSkippedNotFailed) {
  library->add(fakePhoto("E", "", 2, "пустой.jpg"));
  library->add(fakePhoto("A", "a", 1, "a.jpg"));
  auto sync = make();
  for (int run = 0; run < 2; ++run) {
    runBackup(*sync);
    EXPECT_EQ(sync->state(), (BackupState{false, 2, 2, run == 0 ? 1 : 0, "", ""})) << run;
    EXPECT_EQ(sync->tally().failed, 0) << run;
    EXPECT_EQ(sync->tally().skipped, 1) << run;
    EXPECT_FALSE(sync->known().contains("E|2")) << run;
  }
  for (const auto& request : hub.requests()) EXPECT_EQ(request.target.find(sha256Hex("")), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));
}

TEST_F(RunOutcomesTest, FailedAssetsAreNamedWithTheirReasonAndAtMostAHundredKept) {
  for (int i = 0; i < 103; ++i)
    library->add(failingExport("F" + std::to_string(i), 1000 - i, "f" + std::to_string(i) + ".jpg"));
  auto sync = make();
  runBackup(*sync);
  const RunTally tally = sync->tally();
  EXPECT_EQ(tally.failed, 103);
  ASSERT_EQ(tally.failures.size(), 100u);
  EXPECT_EQ(tally.failures.front(), (FailedAsset{"f0.jpg", "не читается"}));
  EXPECT_EQ(tally.failures.back(), (FailedAsset{"f99.jpg", "не читается"}));

  // Only the last run's are kept.
  library->remove("F0");
  for (int i = 1; i < 103; ++i) library->remove("F" + std::to_string(i));
  library->add(fakePhoto("A", "a", 1));
  runBackup(*sync);
  EXPECT_EQ(sync->tally().failed, 0);
  EXPECT_TRUE(sync->tally().failures.empty());
}

// A hub that stopped answering costs the whole time-out per request: after two assets in a row without any
// answer, the run ends with its message rather than waiting on every asset left.
TEST_F(RunOutcomesTest, TwoUnansweredAssetsInARowEndTheRun) {
  const Reply dropped{200, "{}", "application/json", {}, {}, false, true};
  for (int i = 0; i < 6; ++i)
    library->add(fakePhoto(std::string(1, char('A' + i)), std::string(1, char('a' + i)), 10 - i));
  auto probeOf = [](char c) { return "/v1/photos/" + sha256Hex(std::string(1, c)) + "/upload"; };

  // Not in a row: an answer between two silences keeps the run going.
  hub.reply("GET", probeOf('a'), dropped);
  hub.reply("GET", probeOf('b'), {403, "{}"});
  hub.reply("GET", probeOf('c'), dropped);
  auto sync = make();
  runBackup(*sync);
  EXPECT_EQ(sync->state(), (BackupState{false, 6, 6, 3, "", kSomeFailed}));
  EXPECT_THAT(sync->tally().failures,
              ElementsAre(FailedAsset{"IMG.jpg", "нет связи"}, FailedAsset{"IMG.jpg", "сервер отказал"},
                          FailedAsset{"IMG.jpg", "нет связи"}));

  // Silence from the hub from now on.
  hub.handle([dropped](const RecordedRequest&) -> std::optional<Reply> { return dropped; });
  hub.reply("GET", probeOf('b'), dropped);
  hub.clearRequests();
  sync = make();
  runBackup(*sync);
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(sync->state(), (BackupState{false, 6, 2, 0, "", kSomeFailed}));
  EXPECT_EQ(sync->tally().failed, 2);
  EXPECT_EQ(sync->lastRun(), 1'700'000'000'123.5);
}

// Exports live in a folder of their own beside the store; what a killed run left there goes at the next run,
// and nothing else in the folder is touched.
TEST_F(RunOutcomesTest, ExportsLeftByAKilledRunAreRemovedByTheNext) {
  const std::filesystem::path left = sandbox / "tmp" / "0F8C1D5E-9A2B-4C3D-8E7F-123456789ABC-Море.mov";
  writeFile(left, "half an export");
  writeFile(sandbox / "tmp" / "notes.txt", "mine");
  library->add(fakePhoto("A", "a", 1));
  runBackup(*make());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(sandbox / "tmp" / "notes.txt"));

  // Without a folder named, exports go to "exports" beside the store file, not to the system's.
  std::filesystem::path exportedTo;
  library->beforeExport([&](const Asset&, const std::filesystem::path& to) { exportedTo = to; });
  auto sync = std::make_shared<PhotoSync>(
      sandbox / "support" / "backup.json", [this]() -> HubAccess { return client; }, loop, library,
      authorization, nullptr, PhotoSyncOptions{{}, [] { return 1.0; }, "d"});
  library->add(fakePhoto("B", "b", 2));
  std::filesystem::create_directories(sandbox / "support");
  runBackup(*sync);
  EXPECT_EQ(exportedTo.parent_path(), sandbox / "support" / "exports");
}

}  // namespace
}  // namespace lumisafe::testing
