/*
 * Checks how folders and MIME types are found on Linux. The functions for the XDG, support and
 * resource folders take the environment as an argument, so their cases run side by side in tables.
 * The download folder is read by GLib from the process's own environment, which is why those cases
 * run in child processes and report back through standard error.
 */
#include "core/platform.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace lumisafe::testing {
namespace {

TEST(PlatformFolders, XdgFoldersAndTheSupportFolderFollowTheEnvironment) {
  // A relative support folder is resolved against the working directory, so the expected path for
  // that row has to be worked out at run time.
  const auto cwd = std::filesystem::current_path();
  struct Case {
    Environment environment;
    std::filesystem::path data, config, support;
  } cases[] = {
      {{{"HOME", "/home/anna"}},
       "/home/anna/.local/share",
       "/home/anna/.config",
       "/home/anna/.local/share/Lumisafe"},
      {{{"HOME", "/home/anna"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/data",
       "/cfg",
       "/data/Lumisafe"},
      // Relative XDG folders are invalid and ignored.
      {{{"HOME", "/home/anna"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/anna/.local/share",
       "/home/anna/.config",
       "/home/anna/.local/share/Lumisafe"},
      // Test mode: the variable's value is the folder, a relative one counted from here.
      {{{"HOME", "/home/anna"}, {"LUMISAFE_SUPPORT", "/tmp/run-1"}},
       "/home/anna/.local/share",
       "/home/anna/.config",
       "/tmp/run-1"},
      {{{"HOME", "/home/anna"}, {"XDG_DATA_HOME", "/data"}, {"LUMISAFE_SUPPORT", "run/support"}},
       "/data",
       "/home/anna/.config",
       cwd / "run/support"},
  };
  for (const auto& c : cases) {
    // LUMISAFE_SUPPORT moves the support folder alone; the data and config folders must stay the
    // same with it set.
    EXPECT_EQ(dataHome(c.environment), c.data);
    EXPECT_EQ(configHome(c.environment), c.config);
    EXPECT_EQ(supportFolder(c.environment), c.support);
  }
}

TEST(PlatformFolders, WithoutHomeTheUsersEntryAnswers) {
  // The answer depends on the account running the tests, so it is checked for being absolute and
  // then used as the expected value for an empty HOME, which counts as not set.
  const auto home = homeFolder({});
  EXPECT_TRUE(home.is_absolute()) << home;
  EXPECT_EQ(homeFolder({{"HOME", ""}}), home);
}

TEST(PlatformResources, TheNearestShareFolderAboveTheExecutableWins) {
  Sandbox sandbox;
  const auto root = sandbox.path();
  // build/tests/share has no lumisafe inside, so the search must go on past it to
  // build/share/lumisafe. The two folders under outer show that the inner one wins.
  for (const char* folder : {"usr/share/lumisafe", "build/share/lumisafe", "build/tests/share",
                             "outer/share/lumisafe", "outer/inner/share/lumisafe"})
    std::filesystem::create_directories(root / folder);
  // LUMISAFE_RESOURCES is taken as given, without a check that the folder exists: "mine" is never
  // created here. An empty value counts as not set.
  struct Case {
    Environment environment;
    std::filesystem::path executable, resources;
  } cases[] = {
      {{}, root / "usr/bin/lumisafe", root / "usr/share/lumisafe"},               // installed
      {{}, root / "build/shell/app/lumisafe", root / "build/share/lumisafe"},     // build tree
      {{}, root / "build/tests/core/core_tests", root / "build/share/lumisafe"},  // share/ without lumisafe/
      {{}, root / "outer/inner/bin/lumisafe-cli", root / "outer/inner/share/lumisafe"},
      {{}, root / "opt/bin/lumisafe", root / "opt/share/lumisafe"},  // none: the installed place
      {{{"LUMISAFE_RESOURCES", (root / "mine").string()}}, root / "usr/bin/lumisafe", root / "mine"},
      {{{"LUMISAFE_RESOURCES", ""}}, root / "usr/bin/lumisafe", root / "usr/share/lumisafe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resourcesFolder(c.environment, c.executable), c.resources) << c.executable;
}

TEST(PlatformResources, ThisBuildTreeHasItsPageAmongTheResources) {
  Environment environment = processEnvironment();
  // Left in place, the variable would decide the answer and the search through the build tree
  // would not be tested.
  environment.erase("LUMISAFE_RESOURCES");
  const auto resources = resourcesFolder(environment);
  EXPECT_TRUE(std::filesystem::is_directory(resources / "web")) << resources;
}

TEST(PlatformMime, SharedMimeInfoNamesTheTypeByNameAndBytes) {
  // Both headers contain zero bytes, so their lengths, 20 and 16, are passed explicitly.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  const std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR", 16);
  // With no bytes the extension decides, in either case of letters. The last two rows have a name
  // that says nothing, so the bytes decide.
  struct Case {
    std::string name, bytes, mime;
  } cases[] = {
      {"index.html", "", "text/html"},
      {"style.css", "", "text/css"},
      {"app.js", "", "application/javascript"},
      {"icon.svg", "", "image/svg+xml"},
      {"data.json", "", "application/json"},
      {"IMG_0001.JPG", "", "image/jpeg"},
      {"IMG_0002.HEIC", "", "image/heif"},
      {"clip.mp4", "", "video/mp4"},
      {"clip.MOV", "", "video/quicktime"},
      {"notes.zzqx", "", "application/octet-stream"},
      {"no-extension", "", "application/octet-stream"},
      {"", "", "application/octet-stream"},
      {"no-extension", jpeg, "image/jpeg"},
      {"no-extension", png, "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(mimeTypeOf(c.name, c.bytes), c.mime) << c.name;
}

// GLib reads the user folders once per process, so each case runs in a fresh copy of this
// program, with its own environment.
class PlatformDownloads : public ::testing::Test {
 protected:
  // The default style merely forks, and the child would inherit whatever GLib had already read.
  // The threadsafe style starts the program again.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  static void report(const std::string& userDirs) {
    // The process id keeps the folders of different child processes apart.
    const auto root =
        std::filesystem::temp_directory_path() / ("lumisafe-downloads-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "config");
    if (!userDirs.empty()) writeFile(root / "config/user-dirs.dirs", userDirs);
    // Both variables must be set before downloadsFolder is called, because GLib keeps what it
    // reads first.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    const auto folder = downloadsFolder();
    // Cleaned up by hand, since std::exit does not run the destructors of local objects. The
    // relative path below is worked out from the text of the paths, so the folder need not exist
    // any more.
    std::filesystem::remove_all(root);
    // EXPECT_EXIT matches against standard error and accepts a match anywhere in it. The brackets
    // make sure that the whole path is compared, as in [home/Incoming].
    std::cerr << "[" << folder.lexically_relative(root).string() << "]";
    std::exit(0);
  }
};

TEST_F(PlatformDownloads, TheXdgDownloadFolderElseDownloadsInHome) {
  EXPECT_EXIT(report("XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n"), ::testing::ExitedWithCode(0),
              "\\[home/Incoming\\]");
  EXPECT_EXIT(report("XDG_MUSIC_DIR=\"$HOME/Music\"\n"), ::testing::ExitedWithCode(0),
              "\\[home/Downloads\\]");
  // With empty text no user-dirs.dirs is written at all, which must give the same answer as a file
  // without a download entry.
  EXPECT_EXIT(report(""), ::testing::ExitedWithCode(0), "\\[home/Downloads\\]");
}

}  // namespace
}  // namespace lumisafe::testing
