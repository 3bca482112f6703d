/*
 * Drives a loop whose clock moves only when told, checking due order, repetition, cancelling and
 * posts from other threads. Delays of minutes or hours therefore cost a test no real waiting.
 */
#include "common/manual_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace lumisafe {
namespace {

using namespace std::chrono_literals;

TEST(ManualLoop, RunsInDueOrderOnTheVirtualClock) {
  ManualLoop loop;
  std::string trace;
  loop.postAfter(5000ms, [&] { trace += "b"; });
  loop.post([&] { trace += "a"; });
  loop.postAfter(100ms, [&] { trace += "x"; });
  loop.postAfter(5000ms, [&] { trace += "c"; });
  EXPECT_EQ(loop.runReady(), 1);
  EXPECT_EQ(trace, "a");
  loop.advance(99ms);
  EXPECT_EQ(trace, "a");
  loop.advance(1ms);
  EXPECT_EQ(trace, "ax");
  // Both 5000ms tasks come due within this one step; their tie is broken by posting order, b
  // before c.
  loop.advance(10s);
  EXPECT_EQ(trace, "axbc");
  EXPECT_EQ(loop.now(), 10100ms);
}

TEST(ManualLoop, RepeatingTimerFiresEachIntervalUntilCancelled) {
  ManualLoop loop;
  int fired = 0;
  const auto id = loop.every(900s, [&] { ++fired; });
  // 2700s holds three intervals of 900s, and the firing due exactly at the end counts.
  loop.advance(2700s);
  EXPECT_EQ(fired, 3);
  loop.cancel(id);
  loop.advance(2700s);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(loop.pending(), 0u);
}

TEST(ManualLoop, TimerCancelledBeforeItFiresNeverRuns) {
  ManualLoop loop;
  bool ran = false;
  const auto id = loop.postAfter(100ms, [&] { ran = true; });
  loop.cancel(id);
  // Cancelling an id a second time must be harmless.
  loop.cancel(id);
  loop.advance(1s);
  EXPECT_FALSE(ran);
}

TEST(ManualLoop, RunUntilTakesTasksPostedFromOtherThreads) {
  ManualLoop loop;
  std::thread::id ranOn;
  std::thread worker([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
  // A default thread id matches no running thread, so it marks "not run yet".
  EXPECT_TRUE(loop.runUntil([&] { return ranOn != std::thread::id(); }, 5s));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
}

}  // namespace
}  // namespace lumisafe
