#include "app_fixture.hpp"

#include <set>
#include <thread>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;

// Echo calls of one page load that reached the hub.
std::size_t echoesOf(const TestHub& hub, const std::string& load) {
  std::size_t count = 0;
  for (const auto& request : hub.requests())
    if (request.target.starts_with("/v1/me/echo?") && request.target.ends_with("&load=" + load)) ++count;
  return count;
}

// Many bridge calls answered by hub requests, one so late that the bridge sits idle meanwhile, a share of
// them late, and some still under way when the page reloads: the window lives through them, the page that is
// showing gets its own answer to every call, and the bridge keeps answering promptly afterwards.
TEST_F(AppTest, BridgeAnswersEveryCallThroughLateRepliesAndReloads) {
  constexpr int kReloads = 3;
  constexpr int kBurst = 40;
  constexpr int kInFlight = 12;
  constexpr int kLate = 1500;  // milliseconds
  // WebKit lets its script context go after ten idle seconds.
  constexpr std::chrono::milliseconds kIdle{13'000};

  auto app = launchLoaded();
  ASSERT_FALSE(reports("loaded").empty());
  std::string load = reports("loaded").front().at("load");
  std::set<std::string> loads = {load};

  auto burst = [&](const std::string& tag, int slowEvery, std::chrono::milliseconds limit) {
    SCOPED_TRACE(tag);
    command({{"do", "burst"},
             {"load", load},
             {"tag", tag},
             {"count", kBurst},
             {"slowEvery", slowEvery},
             {"delay", kLate}});
    auto done = waitReport(
        "burst", [&](const Report& r) { return r.at("tag") == tag; }, limit);
    ASSERT_TRUE(done) << "the page did not get all its answers; log:\n" << readFile(sandbox / "app.log");
    EXPECT_EQ(done->at("load"), load);
    EXPECT_EQ(done->at("right"), std::to_string(kBurst))
        << "wrong answers " << done->at("wrong") << ", failed calls " << done->at("failed");
  };

  // A call the hub answers only after WebKit has let its idle script context go.
  command({{"do", "quiet"}, {"load", load}, {"delay", kIdle.count()}});
  auto quiet = waitReport("quiet", {}, kIdle + kLaunch);
  ASSERT_TRUE(quiet) << "the late answer never came; log:\n" << readFile(sandbox / "app.log");
  EXPECT_EQ(quiet->at("right"), "true");
  ASSERT_TRUE(app->running()) << "ended with " << app->waitExit(0ms).value_or(-1);

  for (int round = 0; round < kReloads; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    burst("before-reload-" + std::to_string(round), 4, kLaunch);
    const std::string leaving = load;
    command({{"do", "reloadDuring"}, {"load", leaving}, {"count", kInFlight}, {"delay", kLate}});
    auto reloaded = waitReport(
        "loaded", [&](const Report& r) { return !loads.contains(r.at("load")); }, kLaunch);
    ASSERT_TRUE(reloaded) << "the page did not come back; log:\n" << readFile(sandbox / "app.log");
    ASSERT_TRUE(app->running()) << "ended with " << app->waitExit(0ms).value_or(-1) << "; log:\n"
                                << readFile(sandbox / "app.log");
    load = reloaded->at("load");
    loads.insert(load);
    // The calls of the page that went were really made; their answers come back to no page.
    EXPECT_TRUE(eventually([&] { return echoesOf(*hub, leaving) >= kBurst + kInFlight; }, kLaunch))
        << echoesOf(*hub, leaving) << " calls of the page that went reached the hub";
  }

  // Every late answer for a page that has gone is back by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLate) + 1s);
  ASSERT_TRUE(app->running()) << "ended with " << app->waitExit(0ms).value_or(-1) << "; log:\n"
                              << readFile(sandbox / "app.log");
  burst("after-reloads", 4, kLaunch);
  burst("prompt", kBurst + 1, kStep);  // one late call only
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(reports("error").empty()) << reports("error").front().at("message");
}

}  // namespace
}  // namespace lumisafe::testing
