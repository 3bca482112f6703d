#include "sync_fixture.hpp"

#include <condition_variable>
#include <mutex>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;

// The bytes of a run against the test hub, and a hub that stops answering in the middle of one.
class RunProgressTest : public SyncFixture {
 protected:
  RunProgressTest() { stallAfter = 300ms; }

  // What the page would be shown at each `changed`.
  std::vector<TransferProgress> shown;
  void watch(const std::shared_ptr<PhotoSync>& sync) {
    sync->setChanged([this, weak = std::weak_ptr<PhotoSync>(sync)] {
      if (auto alive = weak.lock()) shown.push_back(alive->transfer());
    });
  }
};

// Holds the hub's answer to chunks until let go; lets go at the end of the test whatever happened.
class HeldAnswers {
 public:
  explicit HeldAnswers(UploadHub& uploads) : uploads_(uploads) {
    uploads_.onChunk([this](const RecordedRequest&) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait_for(lock, 30s, [this] { return released_; });
    });
  }
  ~HeldAnswers() {
    release();
    uploads_.onChunk({});
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  UploadHub& uploads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(RunProgressTest, ASilentHubIsStalledUntilItAnswersAndTheBytesEndAtTheTotal) {
  const std::string first(96 * 1024, 'a'), held(40 * 1024, 'h'), last(64 * 1024, 'c');
  library->add(fakePhoto("A", first, 3, "a.jpg"));
  library->add(fakePhoto("H", held, 2, "held.jpg"));
  library->add(fakePhoto("C", last, 1, "c.jpg"));
  uploads.hold(sha256Hex(held), held, true);  // already on the hub: counts whole, nothing sent
  auto sync = make();
  watch(sync);

  std::atomic<bool> over{false};
  {
    HeldAnswers answers(uploads);
    pool.submit([&] {
      sync->run();
      over = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return answers.holding(); }, 30s));
    // The hub has the first chunk and says nothing: after the stall time the page is told so.
    ASSERT_TRUE(loop.runUntil([&] { return !shown.empty() && shown.back().stalled; }, 20s));
    const TransferProgress silent = sync->transfer();
    EXPECT_TRUE(silent.stalled);
    EXPECT_FALSE(silent.secondsLeft);
    EXPECT_EQ(silent.bytesTotal, static_cast<std::int64_t>(first.size() + held.size() + last.size()));
    EXPECT_LE(silent.bytesSent, static_cast<std::int64_t>(first.size())) << "only the file in flight";
    EXPECT_TRUE(sync->state().running);
    answers.release();
    ASSERT_TRUE(loop.runUntil([&] { return !sync->transfer().stalled; }, 20s));
  }
  ASSERT_TRUE(loop.runUntil([&] { return over.load(); }, 60s));
  loop.runReady();

  EXPECT_EQ(sync->state().uploaded, 3);
  const TransferProgress end = sync->transfer();
  const auto all = static_cast<std::int64_t>(first.size() + held.size() + last.size());
  EXPECT_EQ(end, (TransferProgress{all, all, 0, std::nullopt, false}));
  EXPECT_EQ(sync->tally().bytesSent, static_cast<std::int64_t>(first.size() + last.size()))
      << "the tally counts only what went over the wire";
  ASSERT_FALSE(shown.empty());
  EXPECT_FALSE(shown.back().stalled) << "the last word is not the silence";
  for (std::size_t n = 1; n < shown.size(); ++n)
    EXPECT_GE(shown[n].bytesSent, shown[n - 1].bytesSent) << "the bytes only grow within a run";
}

TEST_F(RunProgressTest, AnAssetAlreadyBackedUpIsNoPartOfTheTotalAndAFailedOneLeavesIt) {
  library->add(fakePhoto("A", std::string(1000, 'a'), 2, "a.jpg"));
  auto sync = make();
  runBackup(*sync);
  EXPECT_EQ(sync->transfer(), (TransferProgress{1000, 1000, 0, std::nullopt, false}));

  FakePhotoLibrary::Entry broken = fakePhoto("B", std::string(500, 'b'), 1, "b.jpg");
  broken.exportFails = true;
  library->add(broken);
  library->add(fakePhoto("C", std::string(300, 'c'), 3, "c.jpg"));
  runBackup(*sync);
  EXPECT_EQ(sync->transfer(), (TransferProgress{300, 300, 0, std::nullopt, false}));
}

}  // namespace
}  // namespace lumisafe::testing
