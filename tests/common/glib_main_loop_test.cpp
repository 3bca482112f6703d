#include "common/glib_main_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
}

}  // namespace
}  // namespace lumisafe
