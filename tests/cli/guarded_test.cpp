#include "guarded.hpp"
#include "common/async.hpp"
#include "common/glib_main_loop.hpp"
#include "common/vault_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumisafe::cli {
namespace {

using namespace std::chrono_literals;

// A completion that rethrows its work's failure, as the command-line front end's do, runs on the real GLib
// loop. What it throws becomes the text the user reads, and the loop goes on to its next task instead of
// ending the program from inside GLib's dispatch.
TEST(Guarded, FailuresOfCompletionsBecomeTheirText) {
  struct Case {
    std::function<int()> work;
    std::string text;
  } cases[] = {
      {[]() -> int { throw VaultError("Нет связи с сервером"); }, "Нет связи с сервером"},
      {[]() -> int { throw std::runtime_error("disk gone"); }, "disk gone"},
      {[]() -> int { throw 7; }, "Непредвиденная ошибка"},
  };
  for (const Case& c : cases) {
    GLibMainLoop loop;
    WorkerPool pool(1);
    std::vector<std::string> failures;
    bool later = false;
    runAsync(pool, loop, c.work,
             Completion<int>(guarded([&](const std::string& text) { failures.push_back(text); },
                                     [](Result<int> result) { result.get(); })));
    // Long after the completion: it runs only if the loop outlived the failure.
    loop.postAfter(300ms, [&] {
      later = true;
      loop.quit();
    });
    loop.run();
    EXPECT_EQ(failures, std::vector<std::string>{c.text});
    EXPECT_TRUE(later) << "the loop ran on after the failure";
  }
}

TEST(Guarded, StepsThatSucceedPassTheirArgumentsThrough) {
  int seen = 0;
  bool failed = false;
  auto step = guarded([&](const std::string&) { failed = true; }, [&](int value) { seen = value; });
  step(42);
  EXPECT_EQ(seen, 42);
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace lumisafe::cli
