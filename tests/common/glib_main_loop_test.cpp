#include "common/glib_main_loop.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <future>
#include <memory>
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

// A post from another thread wakes a loop already asleep as well as one still busy, and the loop
// sleeps, not polls, while it waits.
TEST_F(GLibMainLoopTest, PostsFromAnotherThreadWakeTheLoopEarlyOrLate) {
  for (auto delay : {0us, 20us, 300us, 5000us, 300000us}) {
    SCOPED_TRACE(delay.count());
    GLibMainLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] {
      std::this_thread::sleep_for(delay);
      loop.post([&] {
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
    EXPECT_LT(wall, delay + 2s) << "the post's wake-up was lost";
    if (delay >= 300ms) {
      EXPECT_LT(cpu, 0.1) << "the loop kept busy while nothing was posted";
    }
  }
}

// Many threads posting at once while the loop runs and sleeps by turns: each task runs exactly
// once, and each poster's tasks in the order it posted them.
TEST_F(GLibMainLoopTest, ConcurrentPostersLoseNothingAndKeepTheirOrder) {
  constexpr int kPosters = 4, kEach = 2000;
  GLibMainLoop loop;
  std::vector<std::vector<int>> seen(kPosters);
  int ran = 0;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        loop.post([&, p, i] {
          seen[static_cast<std::size_t>(p)].push_back(i);
          if (++ran == kPosters * kEach) loop.quit();
        });
        if (i % 250 == 0) std::this_thread::sleep_for(1ms);  // the loop falls asleep meanwhile
      }
    });
  }
  loop.postAfter(20s, [&] { loop.quit(); });
  loop.run();
  for (auto& poster : posters) poster.join();
  ASSERT_EQ(ran, kPosters * kEach);
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(one[static_cast<std::size_t>(i)], i);
  }
}

// A task left unrun when the loop goes is destroyed with it, along with what it holds.
TEST_F(GLibMainLoopTest, PendingTasksAreReleasedWithTheLoop) {
  auto held = std::make_shared<int>(0);
  {
    GLibMainLoop loop;
    loop.post([held] {});
    loop.postAfter(1h, [held] {});
    EXPECT_EQ(held.use_count(), 3);
  }
  EXPECT_EQ(held.use_count(), 1);
}

// A source that is ready on every turn, as GTK's drawing is while a window repaints an animation on the
// processor slower than its frame rate. It counts its turns and, as a bound, ends the loop after `limit`.
struct BusySource {
  BusySource(GMainContext* context, int priority, GLibMainLoop& loop, int limit) : loop(loop), limit(limit) {
    source.reset(g_idle_source_new());
    g_source_set_priority(source.get(), priority);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<BusySource*>(data);
          if (++self->turns == self->limit) self->loop.quit();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(source.get(), context);
  }
  ~BusySource() { g_source_destroy(source.get()); }

  struct Unref {
    void operator()(GSource* s) const { g_source_unref(s); }
  };
  std::unique_ptr<GSource, Unref> source;
  GLibMainLoop& loop;
  int limit;
  int turns = 0;
};

// Completions from workers, a worker that waits for the main thread (a backup run handing over its
// progress), one-shot and repeating timers: all keep running while a source at drawing priority, or
// at the idle priority below it, is ready on every turn.
TEST_F(GLibMainLoopTest, PostsAndTimersRunWhileDrawingIsAlwaysReady) {
  for (int priority :
       {G_PRIORITY_HIGH_IDLE + 20 /* GTK's redraw */, G_PRIORITY_HIGH_IDLE, G_PRIORITY_DEFAULT_IDLE}) {
    SCOPED_TRACE(priority);
    GLibMainLoop loop;
    constexpr int kLimit = 2'000'000;
    BusySource drawing(context_, priority, loop, kLimit);
    int handedOver = 0, ticks = 0;
    bool delayedRan = false;
    std::thread worker([&] {
      for (int i = 0; i < 50; ++i) {
        std::promise<void> ran;
        loop.post([&] {
          ++handedOver;
          ran.set_value();
        });
        if (ran.get_future().wait_for(5s) != std::future_status::ready)
          return;  // starved: the checks below fail
      }
    });
    loop.postAfter(20ms, [&] { delayedRan = true; });
    MainLoop::TimerId timer = 0;
    timer = loop.every(5ms, [&] {
      if (++ticks == 5) loop.cancel(timer);
    });
    auto finished = [&] { return handedOver == 50 && delayedRan && ticks == 5; };
    MainLoop::TimerId check = 0;
    check = loop.every(1ms, [&] {
      if (finished()) loop.quit();
    });
    loop.run();
    loop.cancel(check);
    worker.join();
    EXPECT_EQ(handedOver, 50);
    EXPECT_TRUE(delayedRan);
    EXPECT_EQ(ticks, 5);
    EXPECT_LT(drawing.turns, kLimit) << "only the bound ended the loop";
    EXPECT_GT(drawing.turns, 0) << "the drawing never had its turn";
  }
}

// The other way round: tasks that keep posting more never take every turn from the drawing.
TEST_F(GLibMainLoopTest, AStreamOfPostsLeavesDrawingItsTurns) {
  GLibMainLoop loop;
  BusySource drawing(context_, G_PRIORITY_HIGH_IDLE + 20, loop, 20);
  int posted = 0;
  constexpr int kLimit = 200'000;
  std::function<void()> again = [&] {
    if (++posted == kLimit) return loop.quit();  // the bound: the drawing was starved
    loop.post(again);
  };
  loop.post(again);
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) loop.post([] {});
  });
  loop.run();
  other.join();
  EXPECT_EQ(drawing.turns, 20);
  EXPECT_LT(posted, kLimit);
}

// A closed loop lets go of its tasks at once, later posts included, so a thread waiting for one is released
// rather than left waiting for a loop that will not run again; timers never fire.
TEST_F(GLibMainLoopTest, AClosedLoopDropsEveryTaskAndReleasesItsWaiters) {
  GLibMainLoop loop;
  auto held = std::make_shared<int>(0);
  bool ran = false;
  loop.post([held, &ran] { ran = true; });
  const auto timer = loop.postAfter(1ms, [held, &ran] { ran = true; });
  loop.every(1ms, [held, &ran] { ran = true; });
  loop.close();
  EXPECT_EQ(held.use_count(), 1) << "what queued tasks held is released by close()";

  // A worker hands a task over and waits until it has run or is gone.
  struct Signal {
    std::promise<void> promise;
    ~Signal() { promise.set_value(); }
  };
  std::thread worker([&] {
    auto signal = std::make_shared<Signal>();
    auto gone = signal->promise.get_future();
    loop.post([signal, &ran] { ran = true; });
    signal.reset();
    EXPECT_EQ(gone.wait_for(5s), std::future_status::ready) << "the worker was left waiting";
  });
  worker.join();
  loop.postAfter(1ms, [held, &ran] { ran = true; });
  EXPECT_EQ(held.use_count(), 1);
  loop.cancel(timer);
  const auto until = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(context_, FALSE);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumisafe
