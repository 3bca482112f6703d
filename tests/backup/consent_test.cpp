/*
 * Checks how the answer to the folder question is asked for, stored and turned into a permission
 * word. A scripted prompt plays the user, and the fixture puts a FolderConsent behind a PhotoSync
 * as its authorization. A request goes from the sync through the consent to the prompt, and its
 * completion comes back through the loop, so a test has to run the loop before it counts
 * completions. The answer is kept in support/library.json in the sandbox, and a second
 * FolderConsent over that path plays a restarted process. The last test stands apart and reads
 * default folders from a user-dirs file.
 */
#include "backup/folder_consent.hpp"
#include "sync_fixture.hpp"

#include <glib.h>
#include <gmock/gmock.h>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;

// Answers as the test says; counts how often it was asked.
class ScriptedPrompt final : public ConsentPrompt {
 public:
  // Neither drop nor later calls the answer inside ask. With drop the callback is destroyed when
  // ask returns, with later it lives on in pending until the test uses it.
  enum class Mode { allow, refuse, drop, later };
  // When chosen is left empty, an allowing answer names no folders, and the tests then expect the
  // folders that were shown to be taken.
  explicit ScriptedPrompt(Mode mode, std::vector<std::filesystem::path> chosen = {})
      : mode_(mode), chosen_(chosen) {}

  void ask(const std::vector<std::filesystem::path>& roots,
           std::function<void(ConsentAnswer)> answer) override {
    ++asked;
    shown = roots;
    // The callback is moved away in this mode alone, and the next condition is false for it, so
    // the emptied function is not called.
    if (mode_ == Mode::later) pending = std::move(answer);
    if (mode_ == Mode::allow || mode_ == Mode::refuse) answer({mode_ == Mode::allow, chosen_});
  }

  int asked = 0;
  std::vector<std::filesystem::path> shown;
  std::function<void(ConsentAnswer)> pending;

 private:
  Mode mode_;
  std::vector<std::filesystem::path> chosen_;
};

class ConsentTest : public SyncFixture {
 protected:
  // Pictures is the default that gets offered and Elsewhere the folder a user picks instead. Both
  // must exist beforehand, because a folder that is missing does not count as readable.
  ConsentTest() {
    std::filesystem::create_directories(sandbox / "Pictures");
    std::filesystem::create_directories(sandbox / "Elsewhere");
  }
  // Each call makes a new object over the same file, so two of them can share an answer only
  // through what was written to disk.
  std::shared_ptr<FolderConsent> consent() {
    return std::make_shared<FolderConsent>(sandbox / "support/library.json",
                                           std::vector<std::filesystem::path>{sandbox / "Pictures"});
  }
  std::shared_ptr<PhotoSync> syncOver(std::shared_ptr<LibraryAuthorization> over) {
    return std::make_shared<PhotoSync>(
        sandbox / "backup.json", [] { return HubAccess{}; }, loop, library, over, nullptr,
        PhotoSyncOptions{sandbox.path(), [] { return 0.0; }, "d"});
  }
  // Asks, and counts the completions: none may run within the call.
  int request(PhotoSync& sync, std::shared_ptr<ConsentPrompt> prompt) {
    // The counter is shared with the callback, so a completion that came after this method
    // returned would still write to live memory.
    auto completions = std::make_shared<int>(0);
    sync.requestPermission(std::move(prompt), [completions, this] {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      ++*completions;
    });
    // Checked before the loop runs: a completion called directly from requestPermission would
    // already have made this 1.
    EXPECT_EQ(*completions, 0);
    loop.runReady();
    return *completions;
  }
};

TEST_F(ConsentTest, PermissionWordsFollowTheAuthorizationStatus) {
  // Statuses 3 and 4 both read as granted, 1 and 2 both as denied. The values 5 and -1 lie outside
  // that run and must fall back to unknown, not to a grant.
  struct Case {
    int status;
    const char* word;
  } cases[] = {{0, "unknown"}, {1, "denied"},  {2, "denied"},  {3, "granted"},
               {4, "granted"}, {5, "unknown"}, {-1, "unknown"}};
  for (const auto& c : cases) {
    authorization->set(static_cast<LibraryAccess>(c.status));
    EXPECT_EQ(syncOver(authorization)->permission(), c.word) << c.status;
  }
}

TEST_F(ConsentTest, AskingGrantsOrDeniesAndIsRemembered) {
  struct Case {
    ScriptedPrompt::Mode mode;
    const char* word;
  } cases[] = {{ScriptedPrompt::Mode::allow, "granted"}, {ScriptedPrompt::Mode::refuse, "denied"}};
  for (const auto& c : cases) {
    // Drops the answer recorded by the case before. Without this the refuse case would start out
    // as granted and its prompt would not be asked.
    std::filesystem::remove_all(sandbox / "support");
    auto sync = syncOver(consent());
    EXPECT_EQ(sync->permission(), "unknown");
    auto prompt = std::make_shared<ScriptedPrompt>(c.mode);
    EXPECT_EQ(request(*sync, prompt), 1);
    EXPECT_EQ(prompt->asked, 1);
    EXPECT_THAT(prompt->shown, ElementsAre(sandbox / "Pictures"));
    EXPECT_EQ(sync->permission(), c.word);

    // A later process reads the answer back, and asking again shows no prompt.
    auto again = syncOver(consent());
    EXPECT_EQ(again->permission(), c.word);
    // This prompt would allow, so if it were asked after a recorded refusal, the permission would
    // turn to granted and the last check would fail as well.
    auto second = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::allow);
    // The completion is owed even when the recorded answer makes the prompt unnecessary.
    EXPECT_EQ(request(*again, second), 1);
    EXPECT_EQ(second->asked, 0);
    EXPECT_EQ(again->permission(), c.word);
  }
}

TEST_F(ConsentTest, GrantedOnlyWhileAChosenFolderCanBeRead) {
  auto folders = consent();
  auto sync = syncOver(folders);
  // The answer names a folder that was not offered. The choice replaces the default, so Pictures
  // is gone from the roots below.
  request(*sync, std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::allow,
                                                  std::vector<std::filesystem::path>{sandbox / "Elsewhere"}));
  EXPECT_THAT(folders->roots(), ElementsAre(sandbox / "Elsewhere"));
  EXPECT_THAT(folders->readableRoots(), ElementsAre(sandbox / "Elsewhere"));
  EXPECT_EQ(sync->permission(), "granted");
  // The permission follows the disk at the time of the call: removing the one chosen folder turns
  // it to denied, and making the folder again restores it, with no new question.
  std::filesystem::remove(sandbox / "Elsewhere");
  EXPECT_EQ(sync->permission(), "denied");
  EXPECT_TRUE(folders->readableRoots().empty());
  std::filesystem::create_directories(sandbox / "Elsewhere");
  EXPECT_EQ(sync->permission(), "granted");
}

TEST_F(ConsentTest, AQuestionLeftOrAnsweredLaterStillCompletesOnce) {
  auto sync = syncOver(consent());
  // The prompt lets go of the callback unanswered, and that release is the only sign the consent
  // gets. It must complete the request once and record nothing, so that the question can be put
  // again below.
  EXPECT_EQ(request(*sync, std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::drop)), 1);
  EXPECT_EQ(sync->permission(), "unknown");

  auto later = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::later);
  auto completions = std::make_shared<int>(0);
  sync->requestPermission(later, [completions] { ++*completions; });
  loop.runReady();
  EXPECT_EQ(*completions, 0);  // the user has not answered yet
  // Answered from another thread, twice: the first answer counts, once.
  std::thread([&] {
    // Moved into a local, so the callback is also destroyed on this thread after the two answers.
    // Neither the second answer nor the destruction may add a completion.
    auto pending = std::move(later->pending);
    pending({true, {}});
    pending({false, {}});
  }).join();
  loop.runReady();
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(sync->permission(), "granted");
}

TEST_F(ConsentTest, NoPromptLeavesTheQuestionOpen) {
  auto sync = syncOver(consent());
  // With no prompt at all the request still completes once, and the status stays unknown rather
  // than becoming a refusal.
  EXPECT_EQ(request(*sync, nullptr), 1);
  EXPECT_EQ(sync->permission(), "unknown");
}

TEST_F(ConsentTest, TheRecordedAnswerOfTheCommandLineHolds) {
  auto folders = consent();
  // Recorded without any prompt. Gone does not exist, so it stays among the roots but is left out
  // of the readable ones.
  folders->record({true, {sandbox / "Elsewhere", sandbox / "Gone"}});
  EXPECT_THAT(consent()->readableRoots(), ElementsAre(sandbox / "Elsewhere"));
  EXPECT_EQ(consent()->status(), LibraryAccess::authorized);
  // A refusal carrying no folders changes the status but does not wipe the folders recorded
  // earlier, as the last check shows.
  folders->record({false, {}});
  EXPECT_EQ(consent()->status(), LibraryAccess::denied);
  EXPECT_THAT(consent()->roots(), ElementsAre(sandbox / "Elsewhere", sandbox / "Gone"));
}

// A default folder that was never made (a fresh account has no ~/Videos) is not offered: allowing it would
// only allow a folder that cannot be read. What exists is shown and, allowed as shown, is what is read.
TEST_F(ConsentTest, OnlyFoldersThatExistAreProposed) {
  // Videos is missing and file.jpg is a plain file, so two of the four remain, in the order given
  // here.
  const std::vector<std::filesystem::path> defaults = {sandbox / "Videos", sandbox / "Pictures", sandbox / "file.jpg",
                                                       sandbox / "Elsewhere"};
  writeFile(sandbox / "file.jpg", "not a folder");
  EXPECT_THAT(existingFolders(defaults), ElementsAre(sandbox / "Pictures", sandbox / "Elsewhere"));

  auto folders = std::make_shared<FolderConsent>(sandbox / "support/library.json", defaults);
  // Before an answer no folder counts as in use, even though two of the defaults exist.
  EXPECT_TRUE(folders->folders().empty());
  auto sync = syncOver(folders);
  auto prompt = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::allow);
  EXPECT_EQ(request(*sync, prompt), 1);
  EXPECT_THAT(prompt->shown, ElementsAre(sandbox / "Pictures", sandbox / "Elsewhere"));
  EXPECT_THAT(folders->folders(), ElementsAre(sandbox / "Pictures", sandbox / "Elsewhere"));

  // None of them there: the prompt shows none, and the user picks their own.
  auto none = std::make_shared<FolderConsent>(sandbox / "other/library.json",
                                              std::vector<std::filesystem::path>{sandbox / "Videos"});
  auto empty = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::allow,
                                                std::vector<std::filesystem::path>{sandbox / "Elsewhere"});
  EXPECT_EQ(request(*syncOver(none), empty), 1);
  EXPECT_TRUE(empty->shown.empty());
  EXPECT_THAT(none->folders(), ElementsAre(sandbox / "Elsewhere"));
}

// Changing the folders asks again after an answer, showing the folders chosen then; closing the question
// keeps them.
TEST_F(ConsentTest, ChangingTheFoldersAsksAgain) {
  auto folders = consent();
  auto sync = syncOver(folders);
  request(*sync, std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::allow));
  EXPECT_THAT(folders->folders(), ElementsAre(sandbox / "Pictures"));

  // Goes to the consent directly, not through the sync, so the completion is expected within the
  // call and the loop is not run. The prompt must be asked although an answer is already on
  // record.
  auto change = [&](std::shared_ptr<ScriptedPrompt> prompt) {
    auto completions = std::make_shared<int>(0);
    folders->change(prompt, [completions] { ++*completions; });
    EXPECT_EQ(*completions, 1);
    EXPECT_EQ(prompt->asked, 1);
  };
  auto other = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::allow,
                                                std::vector<std::filesystem::path>{sandbox / "Elsewhere"});
  change(other);
  EXPECT_THAT(other->shown, ElementsAre(sandbox / "Pictures"));
  EXPECT_THAT(folders->folders(), ElementsAre(sandbox / "Elsewhere"));
  EXPECT_THAT(consent()->folders(), ElementsAre(sandbox / "Elsewhere"));  // kept for the next start

  auto dropped = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::drop);
  change(dropped);
  EXPECT_THAT(dropped->shown, ElementsAre(sandbox / "Elsewhere"));
  EXPECT_THAT(folders->folders(), ElementsAre(sandbox / "Elsewhere"));
  EXPECT_EQ(sync->permission(), "granted");

  // Refused this time: nothing is read, and nothing is listed as being read.
  change(std::make_shared<ScriptedPrompt>(ScriptedPrompt::Mode::refuse));
  // After a refusal folders() is empty, unlike roots(), which still lists what was recorded.
  EXPECT_TRUE(folders->folders().empty());
  EXPECT_EQ(sync->permission(), "denied");
}

// The user's own folder names, and never the whole home folder, which user-dirs names for a folder not
// wanted.
TEST(DefaultRootsTest, PicturesAndVideosOfTheUser) {
  Sandbox sandbox;
  // The videos entry amounts to the home folder and is left out. The pictures folder is never
  // created here, so the defaults are listed whether or not they exist; existingFolders does that
  // filtering.
  writeFile(sandbox / "config/user-dirs.dirs",
            "XDG_PICTURES_DIR=\"" + (sandbox / "Фото").string() + "\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n");
  setenv("XDG_CONFIG_HOME", (sandbox / "config").c_str(), 1);
  // GLib keeps the special folders it has read, so they must be reloaded after the variable is
  // set.
  g_reload_user_special_dirs_cache();
  // GLib also remembers the configuration folder from its first use in the process and does not
  // read the variable again, in which case this test cannot steer it.
  if (std::filesystem::path(g_get_user_config_dir()) != sandbox / "config")
    GTEST_SKIP() << "GLib read its folders before";
  EXPECT_THAT(defaultLibraryRoots(), ElementsAre(sandbox / "Фото"));
}

}  // namespace
}  // namespace lumisafe::testing
