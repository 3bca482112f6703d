#include "common/async.hpp"
#include "common/glib_main_loop.hpp"
#include "common/manual_loop.hpp"
#include "common/vault_error.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

  runAsync(pool, loop, [&] {
    workedOn = std::this_thread::get_id();
    return 42;
  }, Completion<int>([&](Result<int> result) {
    completedOn = std::this_thread::get_id();
    value = result.get();
  }));
  runAsync(pool, loop, []() -> int { throw VaultError("Нет связи с сервером"); },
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
  runAsync(pool, loop, [] {}, Completion<void>([&](Result<void> result) {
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
    std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> context(g_main_context_new(), &g_main_context_unref);
    auto loop = std::make_unique<GLibMainLoop>(context.get());
    std::atomic<bool> workDone = false, answered = false;
    bool doneWhenReleased = false;
    std::thread::id releasedOn;
    {
      WorkerPool pool(2);
      auto probe = std::make_shared<Probe>(Probe{&workDone, &doneWhenReleased, &releasedOn});
      runAsync(pool, *loop, [&] {
        std::this_thread::sleep_for(20ms);
        workDone = true;
      }, Completion<void>([&, probe = std::move(probe)](Result<void>) { answered = true; }));
    }  // the pool has run the work and posted the answer
    if (loopStays) {
      const auto limit = std::chrono::steady_clock::now() + 5s;
      while (!answered && std::chrono::steady_clock::now() < limit) g_main_context_iteration(context.get(), FALSE);
    }
    loop.reset();
    EXPECT_EQ(answered, loopStays);
    EXPECT_TRUE(doneWhenReleased);
    EXPECT_EQ(releasedOn, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace lumisafe
