#include "common/async.hpp"
#include "common/glib_main_loop.hpp"
#include "common/manual_loop.hpp"
#include "common/vault_error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace lumisafe {
namespace {

using namespace std::chrono_literals;

TEST(Async, ValueAndErrorComeBackOnTheLoopThread) {
  ManualLoop loop;
  WorkerPool pool(2);
  std::optional<int> value;
  std::optional<std::string> error;
  std::thread::id workedOn, completedOn;

  runAsync(
      pool, loop,
      [&] {
        workedOn = std::this_thread::get_id();
        return 42;
      },
      Completion<int>([&](Result<int> result) {
        completedOn = std::this_thread::get_id();
        value = result.get();
      }));
  runAsync(
      pool, loop, []() -> int { throw VaultError("Нет связи с сервером"); },
      Completion<int>([&](Result<int> result) {
        try {
          result.get();
        } catch (const VaultError& e) {
          error = e.message;
        }
      }));
  ASSERT_TRUE(loop.runUntil([&] { return value && error; }, 5s));
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(*error, "Нет связи с сервером");
  EXPECT_NE(workedOn, std::this_thread::get_id());
  EXPECT_EQ(completedOn, std::this_thread::get_id());
}

TEST(Async, VoidWork) {
  ManualLoop loop;
  WorkerPool pool(1);
  bool done = false;
  runAsync(
      pool, loop, [] {}, Completion<void>([&](Result<void> result) {
        EXPECT_TRUE(result.ok());
        done = true;
      }));
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 5s));
}

// What a completion holds lives until the work has returned, and goes on the loop's thread: the
// picture router lends its fetcher to the work on that promise. An answer the loop never ran
// (the loop went first) is still released.
TEST(Async, CompletionOutlivesTheWorkAndGoesOnTheLoopThread) {
  struct Probe {
    std::atomic<bool>* workDone;
    bool* doneWhenReleased;
    std::thread::id* releasedOn;
    ~Probe() {
      *doneWhenReleased = workDone->load();
      *releasedOn = std::this_thread::get_id();
    }
  };
  for (bool loopStays : {true, false}) {
    SCOPED_TRACE(loopStays);
    std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> context(g_main_context_new(),
                                                                           &g_main_context_unref);
    auto loop = std::make_unique<GLibMainLoop>(context.get());
    std::atomic<bool> workDone = false, answered = false;
    bool doneWhenReleased = false;
    std::thread::id releasedOn;
    {
      WorkerPool pool(2);
      auto probe = std::make_shared<Probe>(Probe{&workDone, &doneWhenReleased, &releasedOn});
      runAsync(
          pool, *loop,
          [&] {
            std::this_thread::sleep_for(20ms);
            workDone = true;
          },
          Completion<void>([&, probe = std::move(probe)](Result<void>) { answered = true; }));
    }  // the pool has run the work and posted the answer
    if (loopStays) {
      const auto limit = std::chrono::steady_clock::now() + 5s;
      while (!answered && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(context.get(), FALSE);
    }
    loop.reset();
    EXPECT_EQ(answered, loopStays);
    EXPECT_TRUE(doneWhenReleased);
    EXPECT_EQ(releasedOn, std::this_thread::get_id());
  }
}

// Counts its live copies, to show a call frees what its work and completion hold.
struct Counted {
  static inline std::atomic<int> live = 0;
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  ~Counted() { --live; }
};

// Every way a call can end frees it: completed, dropped with the loop before its completion ran,
// or queued behind other work when the pool goes (the pool runs it, the loop then drops it).
TEST(Async, ACallFreesWhatItHoldsHoweverItEnds) {
  enum class End { completed, loopGoesFirst, poolGoesWithCallsQueued };
  for (End end : {End::completed, End::loopGoesFirst, End::poolGoesWithCallsQueued}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::atomic<int> completed = 0;
    {
      auto loop = std::make_unique<ManualLoop>();
      {
        WorkerPool pool(1);
        std::promise<void> release;
        if (end == End::poolGoesWithCallsQueued)
          pool.submit([released = release.get_future().share()] { released.wait(); });
        for (int i = 0; i < 20; ++i)
          runAsync(
              pool, *loop, [counted = Counted()] { return 1; },
              Completion<int>([&completed, counted = Counted()](Result<int>) { ++completed; }));
        EXPECT_GT(Counted::live.load(), 0);
        if (end == End::completed) {
          ASSERT_TRUE(loop->runUntil([&] { return completed == 20; }, 5s));
        }
        release.set_value();
      }
      if (end != End::completed) {
        EXPECT_EQ(loop->pending(), 20u);
      }
    }
    EXPECT_EQ(completed.load(), end == End::completed ? 20 : 0);
    EXPECT_EQ(Counted::live.load(), 0);
  }
}

}  // namespace
}  // namespace lumisafe
