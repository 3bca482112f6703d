/*
 * Drives the running application from outside and judges it by what the test page reports, what
 * the X server says of its window and what is left on disk. Each test launches the program, and
 * most then send it keys or page commands. Results are polled with a time limit, because the
 * window and the page answer in their own time. Settings and environment have to be in place
 * before the launch, and files saved on quitting are read after the exit.
 */
#include "app_fixture.hpp"

#include <cstdlib>
#include <thread>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;

std::pair<int, int> screenSize() {
  const std::string out = shellOutput("timeout 10 xdotool getdisplaygeometry");
  const int width = std::atoi(out.c_str());
  // For "1920 1080" the first atoi stops at the space and gives 1920; the second starts one past
  // it, at offset 5, and gives 1080.
  const int height = std::atoi(out.c_str() + out.find(' ') + 1);
  return {width, height};
}

// A hidden window drops out of xdotool's --onlyvisible list. Matching the given id, not just the
// title, lets a caller tell the same window from a new one with that name.
bool visible(const std::string& window) {
  return shellOutput("timeout 10 xdotool search --onlyvisible --name '^Lumisafe$' 2>/dev/null").find(window) !=
         std::string::npos;
}

TEST_F(AppTest, OpensCentredWithThePageFromItsOwnScheme) {
  auto app = launchLoaded();
  const Report loaded = reports("loaded").at(0);
  EXPECT_EQ(loaded.at("href"), "photo://app/index.html");
  EXPECT_EQ(loaded.at("secure"), "true");
  EXPECT_EQ(loaded.at("haptic"), "function") << "injected at document start, before the page's own script";
  EXPECT_EQ(loaded.at("childHaptic"), "undefined") << "injected into the main frame only";
  EXPECT_FALSE(loaded.at("platform").empty()) << "the bridge answered \"state\"";

  // The page signed in through the bridge; the core's change then came back to the page as a "state" event.
  EXPECT_EQ(hub->requests().at(0).target, "/v1/auth/login");
  EXPECT_TRUE(waitReport("event", [](const Report& r) { return r.at("name") == "state" && r.at("account") == "tester@example.org"; }));

  const auto geometry = windowGeometry(window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1160);
  EXPECT_EQ(geometry->height, 780);
  const auto [screenWidth, screenHeight] = screenSize();
  // On a 1920x1080 screen this expects x = 380 and y = 150, give or take 2 pixels.
  EXPECT_NEAR(geometry->x, (screenWidth - 1160) / 2, 2);
  EXPECT_NEAR(geometry->y, (screenHeight - 780) / 2, 2);

  // The test page is a gradient: a blank or unpainted window has a handful of colours at most. The first frame
  // may follow the page's report by a moment.
  EXPECT_TRUE(eventually([&] { return screenshot(window, "window-test-page") > 100; }, kStep));
}

TEST_F(AppTest, AnswersAnUnknownMethodWithAnError) {
  auto app = launchLoaded();
  command({{"do", "unknown"}});
  auto answer = waitReport("unknown");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("error"), "unknown method");
}

TEST_F(AppTest, ClosingHidesAndASecondLaunchBringsTheSamePageBack) {
  auto app = launchLoaded();
  // The second key relies on the first round having brought the window back, so each round must
  // finish the whole cycle of hiding and showing.
  for (const char* hideKey : {"ctrl+w", "ctrl+h"}) {
    SCOPED_TRACE(hideKey);
    keys(window, hideKey);
    ASSERT_TRUE(eventually([&] { return !visible(window); }, kStep)) << "the window stayed";
    EXPECT_TRUE(app->running()) << "the application keeps running without its window";

    // Its exit is awaited before looking at the window. Once that status is known, its destructor
    // sends no signal.
    auto second = launch();
    EXPECT_EQ(second->waitExit(kLaunch), 0) << "the second launch hands over to the first and ends";
    EXPECT_TRUE(eventually([&] { return visible(window); }, kStep)) << "the same window came back";
  }
  EXPECT_TRUE(waitReport("visibility", [](const Report& r) { return r.at("state") == "visible"; }));
  // A reload would add another "loaded" report. The loop below also ties every visibility report
  // to the load value of the first one.
  EXPECT_EQ(reports("loaded").size(), 1u) << "the page was not loaded again";
  for (const auto& report : reports("visibility")) EXPECT_EQ(report.at("load"), reports("loaded").at(0).at("load"));
}

TEST_F(AppTest, QuitsOnItsShortcutAndRemembersTheWindowSize) {
  {
    // The block ends the first process before the relaunch even if the shortcut failed; one still
    // running would take the second launch over instead of letting it open its own window.
    auto app = launchLoaded();
    shellOutput("timeout 10 xdotool windowsize " + window + " 900 640");
    // The resize takes effect some time after xdotool returns, so quitting before it shows could
    // save the old size.
    ASSERT_TRUE(eventually([&] { return windowGeometry(window)->width == 900; }, kStep));
    keys(window, "ctrl+q");
    EXPECT_EQ(app->waitExit(kStep), 0);
  }
  // Text that does not parse becomes an empty Value, so the comparison fails with a readable
  // message.
  const std::string remembered = readFile(config() / "lumisafe.test" / "windows.json");
  EXPECT_EQ(parseJson(remembered).value_or(Value())["main"],
            (Value{{"width", 900}, {"height", 640}, {"maximized", false}}));

  auto again = launch();
  const std::string next = again->window(kLaunch);
  ASSERT_FALSE(next.empty());
  const auto geometry = windowGeometry(next);
  EXPECT_EQ(geometry->width, 900);
  EXPECT_EQ(geometry->height, 640);
}

TEST_F(AppTest, NeverOpensBelowTheMinimumSize) {
  // Both sides are below the minimum, so each must be raised by itself: 100 to 420 and 90 to 560.
  writeFile(config() / "lumisafe.test" / "windows.json", R"({"main":{"width":100,"height":90,"maximized":false}})");
  auto app = launch();
  const std::string shown = app->window(kLaunch);
  ASSERT_FALSE(shown.empty());
  const auto geometry = windowGeometry(shown);
  EXPECT_EQ(geometry->width, 420);
  EXPECT_EQ(geometry->height, 560);
}

TEST_F(AppTest, ShowsTheRealPage) {
  const auto real = sandbox / "real";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(LUMISAFE_WEB_PAGE, real / "web");
  std::filesystem::copy_file(resources() / "hub.json", real / "hub.json");
  auto app = launch({}, real);
  const std::string shown = app->window(kLaunch);
  ASSERT_FALSE(shown.empty());
  // A page that failed to load leaves the window's plain background: two or three colours.
  EXPECT_TRUE(eventually([&] { return screenshot(shown, "window-real-page") > 50; }, kStep));
  // The picture kept for people to look at: the page once it has settled.
  std::this_thread::sleep_for(3s);
  // Counted again after the pause, so a page that painted once and then went blank still fails.
  EXPECT_GT(screenshot(shown, "window-real-page"), 50);
}

TEST_F(AppTest, WritesNothingOutsideItsOwnFolders) {
  const auto home = sandbox / "home";
  const auto runtime = sandbox / "runtime";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  // The XDG specification wants the runtime folder open to its owner alone.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  environment["HOME"] = home.string();
  environment["XDG_RUNTIME_DIR"] = runtime.string();
  {
    auto app = launchLoaded();
    command({{"do", "fetch"}, {"path", "photo://app/data.json"}});
    // The fetch must have finished before the quit, or its effect on the disk might not be there
    // to check.
    ASSERT_TRUE(waitReport("fetched"));
    keys(window, "ctrl+q");
    EXPECT_EQ(app->waitExit(kStep), 0);
  }
  // Only files count as strays; empty folders made under the home folder are let through.
  std::vector<std::string> strays;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    if (!entry.is_directory()) strays.push_back(entry.path().string());
  EXPECT_TRUE(strays.empty()) << "written into the home folder: " << ::testing::PrintToString(strays);
  EXPECT_TRUE(std::filesystem::exists(support() / "webkit")) << "WebKit's storage lives in the support folder";
  EXPECT_FALSE(std::filesystem::exists(support() / "runtime")) << "the session's runtime folder was used";
}

}  // namespace
}  // namespace lumisafe::testing
