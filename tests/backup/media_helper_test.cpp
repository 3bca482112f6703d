#include "media_helper.hpp"
#include "media_dates.hpp"
#include "media_worker.hpp"
#include "picture_renderer.hpp"
#include "support/media_fixtures.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSecond = 1'000'000'000;

// The processes this one started and has not reaped, but for those in `before`.
std::set<pid_t> children(const std::set<pid_t>& before = {}) {
  std::set<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    pid_t pid = 0;
    while (list >> pid) {
      if (!before.contains(pid)) found.insert(pid);
    }
  }
  return found;
}

// True once every thread of a process has ended, so that its files are closed, its end of the channel among
// them: the first thread to end shows the process as a zombie while the others still hold them.
bool isGone(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream stat(folder + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');
  if (end == std::string::npos || line.compare(end, 3, ") Z") != 0) return false;
  std::error_code error;
  const auto threads = std::distance(std::filesystem::directory_iterator(folder + "/task", error),
                                     std::filesystem::directory_iterator());
  return !error && threads <= 1;
}

// The helper built beside the tests, with the faults of media_worker.cpp turned on for files named after
// them.
class MediaHelperTest : public ::testing::Test {
 protected:
  MediaHelperTest() { ::setenv("LUMISAFE_MEDIA_FAULTS", "1", 1); }
  ~MediaHelperTest() override { ::unsetenv("LUMISAFE_MEDIA_FAULTS"); }

  Sandbox sandbox;
};

TEST_F(MediaHelperTest, AnswersAsDecodingHereWouldWithOneHelperForManyFiles) {
  writeJpeg(sandbox / "dated.jpg", {1200, 800, "2020:07:01 12:00:00", "+03:00", 6});
  writeJpeg(sandbox / "undated.jpg");
  ASSERT_TRUE(writeMp4(sandbox / "clip.mp4", "2023-03-03T03:03:03Z", 640, 360));
  ASSERT_TRUE(writeTaggedVideo(sandbox / "phone.mov",
                               {{"com.apple.quicktime.creationdate", "2019-12-31T21:30:00-0500"}}));
  writeFile(sandbox / "junk.jpg", std::string(5000, 'j'));
  struct Case {
    const char* file;
    MediaType type;
    std::optional<std::int64_t> created;
    std::optional<int> offset;  // minutes east of UTC
    std::pair<int, int> thumb;  // {0, 0}: none
  } cases[] = {
      {"dated.jpg", MediaType::image, 1593594000 * kSecond, 180, {480, 720}},
      {"undated.jpg", MediaType::image, std::nullopt, std::nullopt, {64, 48}},
      {"clip.mp4", MediaType::video, 1677812583 * kSecond, std::nullopt, {640, 360}},
      {"phone.mov", MediaType::video, 1577845800 * kSecond, -300, {64, 48}},
      {"junk.jpg", MediaType::image, std::nullopt, std::nullopt, {0, 0}},
      {"missing.jpg", MediaType::image, std::nullopt, std::nullopt, {0, 0}},
  };
  MediaHelper helper(LUMISAFE_MEDIA_HELPER);
  const PictureRequest request{480, ContentMode::aspectFill, 80};
  for (const auto& c : cases) {
    const auto file = sandbox / c.file;
    const MediaDate date = helper.creationTime(file, c.type);
    EXPECT_EQ(date.time, c.created) << c.file;
    EXPECT_EQ(date.offsetMinutes, c.offset) << c.file;
    const std::optional<std::string> thumb = helper.picture(file, c.type, request);
    EXPECT_EQ(thumb.has_value(), c.thumb.first > 0) << c.file;
    if (thumb) {
      EXPECT_EQ(pictureSize(*thumb), c.thumb) << c.file;
      // The very bytes a picture made in this process has.
      EXPECT_EQ(thumb, renderPicture(file, c.type, request)) << c.file;
    }
  }
  EXPECT_EQ(helper.started(), 1);

  // Calls at the same moment each have a helper of their own; the helpers are kept for the next calls.
  std::vector<std::jthread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i)
        answered += helper.picture(sandbox / "dated.jpg", MediaType::image, request) ? 1 : 0;
    });
  }
  threads.clear();
  EXPECT_EQ(answered, 12);
  EXPECT_LE(helper.started(), 4);
}

// A file that makes the decoder crash, wait without end, compute without end or take memory without end costs
// that file its answer; the next file is answered as ever. Each fault is ended by the bound meant for it,
// well before the clock's bound where that is not the one.
TEST_F(MediaHelperTest, AFileThatBreaksTheDecoderCostsOnlyItsOwnAnswer) {
  const std::set<pid_t> before = children();  // helpers of other tests, kept for later
  writeJpeg(sandbox / "next.jpg", {1200, 800, "2021:01:01 00:00:00", "+00:00"});
  std::string fifo = (sandbox / "blocked.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it waits for a writer that never comes
  struct Case {
    const char* file;
    MediaLimits limits;
    bool endsBeforeTheClock;
  } cases[] = {
      {"crash-photo.jpg", {30s, 20, 1u << 30}, true}, {"stall-photo.jpg", {2s, 20, 1u << 30}, false},
      {"blocked.jpg", {2s, 20, 1u << 30}, false},     {"spin-photo.jpg", {60s, 1, 1u << 30}, true},
      {"hog-photo.jpg", {60s, 20, 512u << 20}, true},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.file).starts_with("hog-") && !kMediaMemoryBounded) {
      std::printf("[ SKIPPED  ] %s: a sanitizer build sets no memory bound\n", c.file);
      continue;
    }
    if (!std::filesystem::exists(sandbox / c.file)) writeJpeg(sandbox / c.file);
    MediaHelper helper(LUMISAFE_MEDIA_HELPER, c.limits);
    for (const bool date : {false, true}) {
      const auto start = Clock::now();
      if (date) {
        EXPECT_FALSE(helper.creationTime(sandbox / c.file, MediaType::image).time) << c.file;
      } else {
        EXPECT_FALSE(helper.picture(sandbox / c.file, MediaType::image, {})) << c.file;
      }
      const auto took = Clock::now() - start;
      if (c.endsBeforeTheClock) {
        EXPECT_LT(took, c.limits.wall / 2) << c.file;
      } else {
        EXPECT_GE(took, c.limits.wall) << c.file;
      }
      // The next file, under bounds that a slow machine meets too.
      helper.setLimits({});
      EXPECT_EQ(helper.creationTime(sandbox / "next.jpg", MediaType::image).time, 1609459200 * kSecond) << c.file;
      const auto next = helper.picture(sandbox / "next.jpg", MediaType::image, {});
      ASSERT_TRUE(next) << c.file;
      EXPECT_EQ(pictureSize(*next), (std::pair{720, 480})) << c.file;
      helper.setLimits(c.limits);
    }
  }
  // Every helper that failed was reaped; the ones kept were ended with their MediaHelper.
  EXPECT_TRUE(children(before).empty());
}

// A helper kept for later that something else ended meanwhile is replaced; the file asked about is answered.
TEST_F(MediaHelperTest, AHelperEndedWhileIdleIsReplaced) {
  writeJpeg(sandbox / "photo.jpg");
  const std::set<pid_t> before = children();
  MediaHelper helper(LUMISAFE_MEDIA_HELPER);
  ASSERT_TRUE(helper.picture(sandbox / "photo.jpg", MediaType::image, {}));
  const std::set<pid_t> started = children(before);
  ASSERT_EQ(started.size(), 1u);
  const pid_t pid = *started.begin();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Once it is gone its channel is closed; its owner reaps it when it replaces it.
  for (int i = 0; i < 500 && !isGone(pid); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(isGone(pid));
  const auto again = helper.picture(sandbox / "photo.jpg", MediaType::image, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(pictureSize(*again), (std::pair{64, 48}));
  EXPECT_EQ(helper.started(), 2);
}

// A helper program that is not there gives no answers, and nothing else goes wrong.
TEST_F(MediaHelperTest, WithoutItsProgramThereAreNoAnswers) {
  writeJpeg(sandbox / "photo.jpg", {64, 48, "2020:07:01 12:00:00", "+03:00"});
  MediaHelper helper(sandbox / "no such program");
  EXPECT_FALSE(helper.picture(sandbox / "photo.jpg", MediaType::image, {}));
  EXPECT_FALSE(helper.creationTime(sandbox / "photo.jpg", MediaType::image).time);
  EXPECT_EQ(helper.started(), 0);
}

}  // namespace
}  // namespace lumisafe::testing
