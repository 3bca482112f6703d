#include "app/application_id.hpp"
#include "app_fixture.hpp"
#include "common/content_hash.hpp"

#include <algorithm>
#include <regex>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Screen { signInForm, spinner, backupRunning };
enum class Way { shortcut, menuAction };

struct QuitCase {
  Screen screen;
  Way way;
  const char* name;
};

// Quitting ends the process at once whatever the window shows or the engine does.
class QuitTest : public AppTest, public ::testing::WithParamInterface<QuitCase> {
 protected:
  // Launches the application showing `screen` and returns it with its window.
  std::unique_ptr<LaunchedApp> launchShowing(Screen screen) {
    if (screen == Screen::backupRunning) return launchBackingUp();
    const fs::path folder = sandbox / "page";
    fs::create_directories(folder);
    fs::copy_file(resources() / "hub.json", folder / "hub.json", fs::copy_options::overwrite_existing);
    if (screen == Screen::signInForm) {
      fs::create_directory_symlink(LUMISAFE_WEB_PAGE, folder / "web");
    } else {
      // The real page without its program: its start-up spinner turns for as long as the window shows it.
      fs::copy(LUMISAFE_WEB_PAGE, folder / "web", fs::copy_options::recursive);
      const std::string page = readFile(folder / "web" / "index.html");
      writeFile(folder / "web" / "index.html",
                std::regex_replace(page, std::regex("<script type=\"module\"[^>]*></script>"), ""));
    }
    auto app = launch({}, folder);
    window = app->window(kLaunch);
    EXPECT_FALSE(window.empty()) << "no visible window";
    // Painted: more than the window's plain background.
    EXPECT_TRUE(
        eventually([&] { return screenshot(window, std::string("quit-") + GetParam().name) > 8; }, kStep));
    return app;
  }

  // Signed in through the test page, with a backup whose every upload the hub holds back: the worker
  // threads are inside requests when the quit comes.
  std::unique_ptr<LaunchedApp> launchBackingUp() {
    const fs::path pictures = sandbox / "Pictures";
    for (int i = 0; i < 12; ++i) {
      const std::string bytes = "\xFF\xD8\xFF\xE0 picture " + std::to_string(i);
      writeFile(pictures / ("p" + std::to_string(i) + ".jpg"), bytes);
      hub->reply("GET", "/v1/photos/" + sha256Hex(bytes) + "/upload", Reply{.stall = true});
    }
    writeFile(support() / "library.json",
              toJson(Value{{"answer", "granted"}, {"roots", Value::array({pictures.string()})}}));
    auto app = launchLoaded();
    command({{"do", "call"}, {"method", "backup.start"}});
    const bool uploading = eventually(
        [&] {
          const auto all = hub->requests();
          return std::any_of(all.begin(), all.end(),
                             [](const RecordedRequest& r) { return r.target.ends_with("/upload"); });
        },
        kStep);
    EXPECT_TRUE(uploading) << "the backup never reached the hub; log:\n" << readFile(sandbox / "app.log");
    return app;
  }

  void quit(Way way) {
    if (way == Way::shortcut) {
      keys(window, "ctrl+q");
      return;
    }
    // The application menu's item activates the application's "quit" action, here over the session bus.
    std::string id = applicationId({{"LUMISAFE_SUPPORT", support().string()}});
    std::string path = "/" + id;
    std::replace(path.begin(), path.end(), '.', '/');
    shellOutput("timeout 10 gdbus call --session --dest " + id + " --object-path " + path +
                " --method org.gtk.Actions.Activate quit '[]' '{}' 2>&1");
  }
};

TEST_P(QuitTest, EndsTheProcessPromptly) {
  const QuitCase& c = GetParam();
  auto app = launchShowing(c.screen);
  ASSERT_FALSE(window.empty());
  quit(c.way);
  // Timed from the moment the key press or the action has gone.
  const auto asked = std::chrono::steady_clock::now();
  const auto status = app->waitExit(5s);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_EQ(status, 0) << "still running 5 s after the quit; log:\n" << readFile(sandbox / "app.log");
  // The application ends itself 0.7 s after it takes the quit in; the rest is room for a test machine busy with
  // other tests, well short of the tens of seconds a loop that starved its tasks took.
  EXPECT_LT(took, 3s) << "quitting took " << took.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, QuitTest,
    ::testing::Values(QuitCase{Screen::signInForm, Way::shortcut, "SignedOutShortcut"},
                      QuitCase{Screen::spinner, Way::shortcut, "SpinnerShortcut"},
                      QuitCase{Screen::backupRunning, Way::shortcut, "BackupRunningShortcut"},
                      QuitCase{Screen::signInForm, Way::menuAction, "SignedOutMenu"},
                      QuitCase{Screen::spinner, Way::menuAction, "SpinnerMenu"},
                      QuitCase{Screen::backupRunning, Way::menuAction, "BackupRunningMenu"}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumisafe::testing
