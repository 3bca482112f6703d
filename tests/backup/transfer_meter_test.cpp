#include "backup/transfer_meter.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t MiB = 1024 * 1024;

// A meter on a clock the test moves by hand, counting how often it asked to be read.
class TransferMeterTest : public ::testing::Test {
 protected:
  TransferMeter::Clock::time_point now{std::chrono::hours(1)};
  int told = 0;
  TransferMeter meter{{15s, [this] { return now; }, [this] { ++told; }}};

  // `seconds` of one request sending `perSecond` bytes a second, reported four times a second, with
  // `sent` the request's own count so far.
  std::int64_t send(std::int64_t& sent, int seconds, std::int64_t perSecond) {
    for (int quarter = 0; quarter < seconds * 4; ++quarter) {
      now += 250ms;
      sent += perSecond / 4;
      meter.moved(sent, 0);
    }
    return sent;
  }
};

TEST_F(TransferMeterTest, TheSpeedIsThatOfTheLastSecondsAndTheTimeLeftFollowsIt) {
  meter.start(100 * MiB);
  meter.beginFile(100 * MiB);
  meter.beginExchange(true);
  std::int64_t sent = 0;
  send(sent, 10, 4 * MiB);
  TransferProgress read = meter.read();
  EXPECT_EQ(read.bytesSent, 40 * MiB) << "the bytes of the request going count";
  EXPECT_EQ(read.bytesTotal, 100 * MiB);
  EXPECT_NEAR(read.speed, 4.0 * MiB, 0.01 * MiB);
  ASSERT_TRUE(read.secondsLeft);
  EXPECT_NEAR(*read.secondsLeft, 15, 0.1);

  // The link slows down: the run's average would still say 3 MiB a second.
  send(sent, 10, 2 * MiB);
  read = meter.read();
  EXPECT_NEAR(read.speed, 2.0 * MiB, 0.01 * MiB);
  EXPECT_NEAR(*read.secondsLeft, 20, 0.1);
  EXPECT_FALSE(read.stalled);
  EXPECT_GE(told, 19) << "told about once a second while bytes move";
  EXPECT_LE(told, 21);
}

TEST_F(TransferMeterTest, ARequestThatMovesNothingForTheStallTimeIsStalledUntilItMovesOrEnds) {
  meter.start(10 * MiB);
  meter.beginFile(10 * MiB);
  meter.beginExchange(true);
  std::int64_t sent = 0;
  send(sent, 2, MiB);

  // Nothing moves; libcurl still calls about once a second with the same counts.
  const int before = told;
  for (int second = 1; second <= 14; ++second) {
    now += 1s;
    meter.moved(sent, 0);
  }
  EXPECT_FALSE(meter.read().stalled) << "14 s of silence";
  now += 1s;
  meter.moved(sent, 0);
  TransferProgress read = meter.read();
  EXPECT_TRUE(read.stalled);
  EXPECT_FALSE(read.secondsLeft) << "no time left at a speed that is no speed";
  EXPECT_EQ(read.speed, 0) << "the window holds only silence";
  EXPECT_EQ(read.bytesSent, 2 * MiB);
  EXPECT_EQ(told - before, 15) << "once a second, and the stall among them";

  // The answer comes: the stall is over, and whoever shows it is told.
  meter.moved(sent, 20);
  EXPECT_FALSE(meter.read().stalled);
  now += 20s;
  meter.moved(sent, 20);
  EXPECT_TRUE(meter.read().stalled);
  const int stalledTold = told;
  meter.endExchange();
  EXPECT_EQ(told, stalledTold + 1);
  // Between requests (an export, a hash) nothing is waited for, however long it takes.
  now += 60s;
  EXPECT_FALSE(meter.read().stalled);
}

TEST_F(TransferMeterTest, FilesEndWholeOrLeaveTheTotalSoTheBytesSentEndAtIt) {
  meter.start(30);
  struct Step {
    std::int64_t planned;
    std::int64_t accepted;  // in chunks the hub took
    bool whole;
    std::int64_t sent;  // after the file
    std::int64_t total;
  } steps[] = {
      {10, 10, true, 10, 30},  // sent in full
      {5, 0, true, 15, 30},    // the hub held it already
      {8, 3, false, 18, 25},   // failed after a chunk: the rest leaves the total
      {7, 9, true, 27, 27},    // grew since it was listed
  };
  for (const Step& step : steps) {
    meter.beginFile(step.planned);
    if (step.accepted) {
      meter.beginExchange(true);
      meter.moved(step.accepted, 0);
      meter.endExchange();
      meter.accepted(step.accepted);
    }
    meter.endFile(step.whole);
    const TransferProgress read = meter.read();
    EXPECT_EQ(read.bytesSent, step.sent) << step.planned;
    EXPECT_EQ(read.bytesTotal, step.total) << step.planned;
  }

  meter.stop();
  const TransferProgress over = meter.read();
  EXPECT_EQ(over, (TransferProgress{27, 27, 0, std::nullopt, false})) << "the bytes stay for display, nothing moves";
  meter.clear();
  EXPECT_EQ(meter.read(), TransferProgress{});
}

TEST_F(TransferMeterTest, AThumbnailsBytesAreNoPartOfTheFile) {
  meter.start(100);
  meter.beginFile(100);
  meter.beginExchange(false);
  meter.moved(60, 0);
  EXPECT_EQ(meter.read().bytesSent, 0);
  meter.endExchange();
  meter.beginExchange(true);
  meter.moved(60, 0);
  EXPECT_EQ(meter.read().bytesSent, 60);
}

}  // namespace
}  // namespace lumisafe::testing
