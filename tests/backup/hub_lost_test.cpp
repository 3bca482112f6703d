#include "store_file.hpp"
#include "sync_fixture.hpp"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;

constexpr char kSomeFailed[] = "Часть снимков не отправилась, попробую ещё";

// A run against the test hub when the hub falls silent in the middle of it, as one killed or cut off does.
class HubLostTest : public SyncFixture {
 protected:
  // `count` photos, the newest first, each its own bytes; named p0.jpg, p1.jpg, ... in the order a run sends
  // them.
  void addPhotos(int count, int from = 0) {
    for (int i = from; i < from + count; ++i)
      library->add(fakePhoto("P" + std::to_string(i), "bytes of photo " + std::to_string(i), 10'000 - i,
                             "p" + std::to_string(i) + ".jpg"));
  }

  // The hub falls silent once it has taken `files` whole files.
  void silenceAfter(int files) {
    uploads.onChunk([this, files, taken = std::make_shared<std::atomic<int>>(0)](const RecordedRequest&) {
      if (++*taken == files) hub.silence(true);
    });
  }
};

// The hub went silent after 5 of 20 new photos. The two it was tried with failed, and the 13 the run never
// got to are not copied either: 15 in all. A run that gave up before the end is no finished backup: the time
// of the last one stays, in memory and in the store. Once the hub answers again, the next run sends the rest.
TEST_F(HubLostTest, ARunCutShortCountsAllThatWasNotCopiedAndKeepsTheLastFinishedRun) {
  library->add(fakePhoto("OLD", "an old photo", 1, "old.jpg"));
  auto sync = make();
  runBackup(*sync);
  const double finished = now.load();
  ASSERT_EQ(sync->lastRun(), finished);

  addPhotos(20);
  silenceAfter(5);
  now = finished + 60'000;
  runBackup(*sync);

  EXPECT_EQ(sync->state(), (BackupState{false, 21, 7, 5, "", kSomeFailed}));
  const RunTally tally = sync->tally();
  EXPECT_EQ(tally.failed, 2);
  EXPECT_THAT(tally.failures,
              ElementsAre(FailedAsset{"p5.jpg", "нет связи"}, FailedAsset{"p6.jpg", "нет связи"}));
  EXPECT_EQ(tally.notCopied, 15);
  EXPECT_TRUE(tally.cutShort);
  EXPECT_TRUE(tally.hubSilent);
  EXPECT_EQ(sync->lastRun(), finished);
  EXPECT_EQ(loadStore(sandbox / "backup.json").lastRun, finished);
  EXPECT_EQ(sync->known().size(), 6u);  // the old photo and the five the hub took
  EXPECT_EQ(uploads.all().size(), 6u);

  // Back again: the rest goes, and this run counts as finished.
  hub.silence(false);
  uploads.onChunk({});
  now = finished + 120'000;
  runBackup(*sync);
  EXPECT_EQ(sync->state(), (BackupState{false, 21, 21, 15, "", ""}));
  EXPECT_EQ(sync->tally().notCopied, 0);
  EXPECT_FALSE(sync->tally().cutShort);
  EXPECT_FALSE(sync->tally().hubSilent);
  EXPECT_EQ(sync->lastRun(), finished + 120'000);
  EXPECT_EQ(uploads.all().size(), 21u);
}

// Where the hub falls silent decides what the run was: on the last asset it still went through the library
// (a finished run with one failure, though the hub is silent); before the end it was cut short. A user's stop
// is neither: what it did not reach is not counted as failed.
TEST_F(HubLostTest, WhatARunEndingWithASilentHubCounts) {
  struct Case {
    const char* what;
    int silentAfter;  // files the hub takes; 0: it never falls silent
    bool stop;        // the user stops the run at the fourth asset
    std::int64_t uploaded, notCopied;
    bool cutShort, hubSilent, lastRunMoves;
  } cases[] = {
      {"silent for the last asset", 5, false, 5, 1, false, true, true},
      {"silent with three left", 3, false, 3, 3, true, true, false},
      {"silent from the start", -1, false, 0, 6, true, true, false},
      {"stopped by the user", 0, true, 3, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hub.silence(c.silentAfter < 0);
    uploads.onChunk({});
    if (c.silentAfter > 0) silenceAfter(c.silentAfter);
    auto photos = std::make_shared<FakePhotoLibrary>();
    for (int i = 0; i < 6; ++i)
      photos->add(fakePhoto("C" + std::to_string(i), std::string(c.what) + std::to_string(i), 100 - i));
    std::filesystem::remove(sandbox / "backup.json");
    auto sync = make(photos);
    if (c.stop) {
      photos->beforeExport(
          [&sync, exported = std::make_shared<int>(0)](const Asset&, const std::filesystem::path&) {
            if (++*exported == 4) sync->stop();
          });
    }
    now = now.load() + 1000;
    runBackup(*sync);
    const RunTally tally = sync->tally();
    EXPECT_EQ(sync->state().uploaded, c.uploaded);
    EXPECT_EQ(tally.notCopied, c.notCopied);
    EXPECT_EQ(tally.cutShort, c.cutShort);
    EXPECT_EQ(tally.hubSilent, c.hubSilent);
    EXPECT_EQ(sync->lastRun() != 0, c.lastRunMoves);
  }
}

// A library that takes its time to list, as a first listing of a large folder does, and says how far it got.
class SlowListing final : public ListingWrapper {
 public:
  explicit SlowListing(std::shared_ptr<FakePhotoLibrary> inner) : ListingWrapper(std::move(inner)) {}

  std::vector<Asset> fetchAssets() override {
    std::unique_lock lock(mutex_);
    listing_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [this] { return released_; });
    listing_ = false;
    return inner_->fetchAssets();
  }
  ScanProgress scanProgress() const override {
    std::lock_guard lock(mutex_);
    return listing_ ? ScanProgress{true, 1200, 80, 12} : ScanProgress{};
  }

  bool listing() const {
    std::lock_guard lock(mutex_);
    return listing_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool listing_ = false;
  bool released_ = false;
};

// While the library is listed the page hears, twice a second, how far the listing got; as soon as the run
// knows the count and the bytes it says so, before the first asset is done.
TEST_F(HubLostTest, TheListingIsShownWhileItLastsAndTheCountsAsSoonAsKnown) {
  addPhotos(2);
  auto slow = std::make_shared<SlowListing>(library);
  auto sync = make(slow);
  std::vector<std::pair<BackupState, ScanProgress>> heard;
  sync->setChanged([&heard, weak = std::weak_ptr<PhotoSync>(sync)] {
    if (auto alive = weak.lock()) heard.emplace_back(alive->state(), alive->scan());
  });
  // The first export waits until the page has heard the counts.
  std::mutex mutex;
  std::condition_variable counted;
  bool told = false;
  library->beforeExport([&](const Asset&, const std::filesystem::path&) {
    std::unique_lock lock(mutex);
    counted.wait_for(lock, 30s, [&] { return told; });
  });

  std::atomic<bool> over{false};
  pool.submit([&] {
    sync->run();
    over = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return slow->listing(); }, 30s));
  const std::size_t before = heard.size();
  loop.advance(499ms);
  EXPECT_EQ(heard.size(), before);
  loop.advance(1ms);
  ASSERT_EQ(heard.size(), before + 1);
  EXPECT_EQ(heard.back().second, (ScanProgress{true, 1200, 80, 12}));
  EXPECT_TRUE(heard.back().first.running);
  EXPECT_EQ(heard.back().first.total, 0);
  loop.advance(500ms);
  EXPECT_EQ(heard.size(), before + 2);

  slow->release();
  ASSERT_TRUE(loop.runUntil([&] { return !heard.empty() && heard.back().first.total == 2; }, 30s));
  EXPECT_EQ(heard.back().first.done, 0);
  EXPECT_EQ(heard.back().second, ScanProgress{});
  EXPECT_EQ(sync->transfer().bytesTotal,
            2 * static_cast<std::int64_t>(std::string("bytes of photo 0").size()));
  {
    std::lock_guard lock(mutex);
    told = true;
  }
  counted.notify_all();
  ASSERT_TRUE(loop.runUntil([&] { return over.load(); }, 30s));
  loop.runReady();
  // The listing's timer is gone with it.
  const std::size_t after = heard.size();
  loop.advance(5s);
  EXPECT_EQ(heard.size(), after);
  EXPECT_THAT(heard,
              Each(Field(&std::pair<BackupState, ScanProgress>::first, Field(&BackupState::error, ""))));
}

}  // namespace
}  // namespace lumisafe::testing
