#include "common/async.hpp"
#include "common/manual_loop.hpp"
#include "common/vault_error.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumisafe
