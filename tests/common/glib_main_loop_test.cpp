#include "common/glib_main_loop.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumisafe {
namespace {

using namespace std::chrono_literals;

// Each test owns a private context, so nothing leaks into the default one.
class GLibMainLoopTest : public ::testing::Test {
 protected:
  GLibMainLoopTest() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~GLibMainLoopTest() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  GMainContext* context_;
};

TEST_F(GLibMainLoopTest, TasksFromAnyThreadRunOnTheLoopThread) {
  GLibMainLoop loop;
  std::thread::id ranOn;
  std::thread worker([&] {
    loop.post([&] {
      ranOn = std::this_thread::get_id();
      loop.quit();
    });
  });
  loop.postAfter(5s, [&] { loop.quit(); });  // a bound, should the post never arrive
  loop.run();
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(GLibMainLoopTest, DelayedRepeatingAndCancelledTasks) {
  GLibMainLoop loop;
  int ticks = 0;
  bool cancelledRan = false;
  const auto cancelled = loop.postAfter(20ms, [&] { cancelledRan = true; });
  loop.cancel(cancelled);
  MainLoop::TimerId timer = 0;
  timer = loop.every(10ms, [&] {
    if (++ticks == 3) {
      loop.cancel(timer);
      loop.postAfter(30ms, [&] { loop.quit(); });
    }
  });
  loop.postAfter(5s, [&] { loop.quit(); });
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(cancelledRan);
}

TEST_F(GLibMainLoopTest, PendingTasksNeverRunAfterTheLoopIsGone) {
  std::atomic<bool> ran = false;
  {
    GLibMainLoop loop;
    loop.post([&] { ran = true; });
    loop.postAfter(1ms, [&] { ran = true; });
  }
  while (g_main_context_iteration(context_, FALSE)) {
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(g_main_context_get_poll_func(context_), g_poll);  // the context is as it was
}

TEST_F(GLibMainLoopTest, PostedTasksRunInOrderAndTheirOwnPostsLater) {
  GLibMainLoop loop;
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) loop.post([&order, i] { order.push_back(i); });
    loop.post([&] {
      loop.post([&] {
        order.push_back(-1);
        loop.quit();
      });
      order.push_back(1000);
    });
  });
  loop.postAfter(5s, [&] { loop.quit(); });
  loop.run();
  poster.join();
  ASSERT_EQ(order.size(), 1002u);
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(order.back(), -1);
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An expected answer may come at once (the loop is still spinning for it) or late (it sleeps):
// either way it runs on the loop's thread, and a late one costs the loop no busy waiting.
TEST_F(GLibMainLoopTest, ExpectedAnswersComeEarlyOrLateWithoutBusyWaiting) {
  for (auto delay : {0us, 20us, 300us, 5000us, 300000us}) {
    SCOPED_TRACE(delay.count());
    GLibMainLoop loop;
    std::thread::id ranOn;
    loop.expectAnswer();
    std::thread worker([&] {
      std::this_thread::sleep_for(delay);
      loop.postAnswer([&] {
        ranOn = std::this_thread::get_id();
        loop.quit();
      });
    });
    loop.postAfter(5s, [&] { loop.quit(); });
    const double cpuBefore = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    loop.run();
    const auto wall = std::chrono::steady_clock::now() - start;
    const double cpu = threadCpuSeconds() - cpuBefore;
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_LT(wall, delay + 2s) << "the answer's wake-up was lost";
    if (delay >= 300ms) {
      EXPECT_LT(cpu, 0.1) << "the loop spun while the answer was late";
    }
  }
}

}  // namespace
}  // namespace lumisafe
