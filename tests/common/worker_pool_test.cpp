#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace lumisafe {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Tasks come in every rhythm: back to back, after a pause long enough for every thread to be
// asleep, and in bursts from several threads at once.
TEST(WorkerPool, EveryTaskRunsExactlyOnceWhateverTheRhythm) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    constexpr int kSubmitters = 3, kEach = 600;
    std::vector<std::atomic<int>> runs(kSubmitters * kEach);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) {
          const int index = s * kEach + i;
          pool.submit([&runs, index] { runs[index].fetch_add(1); });
          if (i % 3 == 0) {  // the next comes back to back
            ASSERT_TRUE(waitFor([&] { return runs[index].load() > 0; }));
          }
          if (i % 100 == 0) std::this_thread::sleep_for(2ms);  // every thread asleep
        }
      });
    }
    for (auto& t : submitters) t.join();
    ASSERT_TRUE(waitFor([&] { return pool.idle(); }));
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

// With one thread, tasks from one submitter run exactly in order, whatever the rhythm.
TEST(WorkerPool, OneThreadRunsTasksInTheOrderSubmitted) {
  WorkerPool pool(1);
  constexpr int kTasks = 3000;
  std::vector<int> order;
  std::atomic<int> ran = 0;
  for (int i = 0; i < kTasks; ++i) {
    pool.submit([&order, &ran, i] {
      order.push_back(i);  // one thread: no race
      ran.fetch_add(1);
    });
    if (i % 7 == 0) {  // the thread then waits for the next
      ASSERT_TRUE(waitFor([&] { return ran.load() == i + 1; }));
    }
    if (i % 500 == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(waitFor([&] { return ran.load() == kTasks; }));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST(WorkerPool, IdleOnlyWithNothingQueuedOrRunning) {
  WorkerPool pool(1);
  EXPECT_TRUE(pool.idle());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  pool.submit([&, released] {
    started = true;
    released.wait();
  });
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  EXPECT_FALSE(pool.idle());
  release.set_value();
  EXPECT_TRUE(waitFor([&] { return pool.idle(); }));
}

// Idle means what the tasks held is gone too: callers wait for idle before tearing down what
// the tasks captured.
TEST(WorkerPool, WhatATaskHoldsIsReleasedBeforeThePoolIsIdle) {
  WorkerPool pool(2);
  auto held = std::make_shared<int>(0);
  for (int round = 0; round < 200; ++round) {
    pool.submit([held] {});
    ASSERT_TRUE(waitFor([&] { return pool.idle(); }));
    ASSERT_EQ(held.use_count(), 1) << "round " << round;
  }
}

TEST(WorkerPool, DestructionRunsWhatIsAlreadyQueued) {
  std::atomic<int> ran = 0;
  {
    WorkerPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.submit([released] { released.wait(); });
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace lumisafe
