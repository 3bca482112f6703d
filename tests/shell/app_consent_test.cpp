/*
 * Drives the application's consent dialog with real key presses and watches the outcome from
 * outside. A test queues an order for the page, finds the dialog by its window title, answers it
 * from the keyboard, then reads the page's "event" reports and the calls recorded by the session
 * manager fake. The dialog has to be found before keys are sent, because they go to the window id
 * that the search returned.
 */
#include "app_fixture.hpp"

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;

// Placed between ^ and $ in an xdotool pattern, so it must be the whole title, without quotes or
// regex characters.
constexpr const char* kDialogTitle = "Доступ к фотографиям";

class ConsentTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // GTEST_SKIP returns only from the base SetUp, so control still arrives here after a skip.
    if (IsSkipped()) return;
    // The folders offered first are the user's Pictures and Videos.
    std::filesystem::create_directories(sandbox / "home" / "Pictures");
    environment["HOME"] = (sandbox / "home").string();
  }

  // Returns the first matching window id, or an empty string after kStep without one; callers
  // assert on it before sending keys.
  std::string dialog() const {
    std::string found;
    eventually(
        [&] {
          const std::string out = shellOutput(std::string("timeout 10 xdotool search --onlyvisible --name '^") +
                                              kDialogTitle + "$' 2>/dev/null");
          // Of "123\n456\n" this keeps "123"; without a newline find gives npos and the whole text
          // stays.
          found = out.substr(0, out.find('\n'));
          return !found.empty();
        },
        kStep);
    return found;
  }

  bool dialogGone() const {
    return eventually(
        [&] {
          return shellOutput(std::string("timeout 10 xdotool search --onlyvisible --name '^") + kDialogTitle +
                             "$' 2>/dev/null")
              .empty();
        },
        kStep);
  }

  // Searches all reports since the start of the test, so an earlier event counts too. Expecting
  // false takes the full limit, so such checks pass 2s instead of kStep.
  bool permissionEvent(const std::string& permission, std::chrono::milliseconds limit = kStep) {
    return waitReport("event", [&](const Report& r) { return r.at("permission") == permission; }, limit).has_value();
  }
};

TEST_F(ConsentTest, AllowingGrantsAccessAndTheRunKeepsTheComputerAwake) {
  ASSERT_TRUE(sessionManager->owned());
  auto app = launchLoaded();
  command({{"do", "permission"}});
  ASSERT_TRUE(waitReport("perm-replied")) << "the bridge answers before the user does";
  const std::string shown = dialog();
  ASSERT_FALSE(shown.empty()) << "no consent dialog";
  EXPECT_GT(screenshot(shown, "consent-dialog"), 10);
  EXPECT_FALSE(permissionEvent("granted", 2s));

  keys(shown, "Return");  // the focused, default button: Allow
  EXPECT_TRUE(dialogGone());
  EXPECT_TRUE(permissionEvent("granted"));

  // Allowing starts a backup, which holds off idling and suspending while it runs.
  ASSERT_TRUE(eventually(
      [&] {
        // The size is tested first because back() on an empty list is undefined; it also ensures
        // that at(0) and at(1) below exist.
        auto calls = sessionManager->calls();
        return calls.size() >= 2 && calls.back().method == "Uninhibit";
      },
      kStep));
  const auto calls = sessionManager->calls();
  EXPECT_EQ(calls.at(0).method, "Inhibit");
  EXPECT_EQ(calls.at(0).flags, 4u | 8u) << "suspend and idle";
  EXPECT_EQ(calls.at(0).reason, "Копирование фото");
  EXPECT_EQ(calls.at(1).cookie, calls.at(0).cookie);
}

TEST_F(ConsentTest, ClosingLeavesTheQuestionOpenAndRefusingDenies) {
  auto app = launchLoaded();
  command({{"do", "permission"}});
  std::string shown = dialog();
  ASSERT_FALSE(shown.empty());
  keys(shown, "Escape");
  ASSERT_TRUE(dialogGone());
  EXPECT_FALSE(permissionEvent("granted", 2s));
  EXPECT_FALSE(permissionEvent("denied", 2s));

  command({{"do", "permission"}});
  shown = dialog();
  ASSERT_FALSE(shown.empty()) << "the question was still open, so it is asked again";
  keys(shown, "shift+Tab Return");  // from Allow back to Don't allow
  EXPECT_TRUE(dialogGone());
  EXPECT_TRUE(permissionEvent("denied"));
  // The list covers the whole run, so even an Inhibit that was never released fails here.
  EXPECT_TRUE(sessionManager->calls().empty()) << "no backup without access";
}

// Only the Pictures folder exists in this home: the dialog offers it alone, and after consent the snapshot lists
// it. Changing the folders asks again although the answer was given; closing that question keeps them.
TEST_F(ConsentTest, TheSnapshotListsTheAllowedFoldersAndChangingThemAsksAgain) {
  const std::string pictures = (sandbox / "home" / "Pictures").string();
  auto app = launchLoaded();
  command({{"do", "permission"}});
  std::string shown = dialog();
  ASSERT_FALSE(shown.empty()) << "no consent dialog";
  keys(shown, "Return");
  ASSERT_TRUE(dialogGone());
  // Folders are compared as JSON text, so their order and spelling must be exactly what toJson
  // writes.
  const auto listed = [&](const std::string& folders) {
    return waitReport("event", [&](const Report& r) {
      return r.at("permission") == "granted" && r.at("folders") == folders;
    }).has_value();
  };
  EXPECT_TRUE(listed(toJson(Value{pictures})));

  command({{"do", "changeFolders"}});
  ASSERT_TRUE(waitReport("folders-replied"));
  shown = dialog();
  ASSERT_FALSE(shown.empty()) << "asked again after consent";
  EXPECT_GT(screenshot(shown, "consent-dialog-change"), 10);
  keys(shown, "Escape");
  ASSERT_TRUE(dialogGone());
  EXPECT_TRUE(listed(toJson(Value{pictures})));
}

}  // namespace
}  // namespace lumisafe::testing
