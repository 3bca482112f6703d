/*
 * Runs the file store and the in-memory store through one set of typed tests, then checks what
 * only a file can show: its exact contents, its folder, its replacement and its sharing. The file
 * tests compare the JSON on disk with what the store answers, so a fallback that leaked into the
 * file would show. The last test checks how environment and suite name choose the path, then
 * proves the resulting stores apart.
 */
#include "common/files.hpp"
#include "core/platform.hpp"
#include "core/preference_store_file.hpp"
#include "core/preference_store_memory.hpp"
#include "support/sandbox.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace lumisafe::testing {
namespace {

const Value kFallbacks = {{"enabled", true}, {"accent", "#e0407a"}, {"theme", "system"}};

// The contract both stores keep: the real one over a file and the fake in memory.
template <class Store>
class PreferenceStoreContract : public ::testing::Test {
 protected:
  // Must stay above `store`: members are built in declaration order, and make() takes its path
  // from the sandbox. The reverse order of destruction also keeps the folder until the store is
  // gone.
  Sandbox sandbox;
  Store store = make();

 private:
  Store make() {
    // The branch not taken is discarded for each store type, so each needs only the constructor
    // used for it here.
    if constexpr (std::is_same_v<Store, FilePreferenceStore>)
      return FilePreferenceStore(sandbox / "config/Lumisafe/settings.json");
    else
      return Store();
  }
};
using Stores = ::testing::Types<FilePreferenceStore, MemoryPreferenceStore>;
TYPED_TEST_SUITE(PreferenceStoreContract, Stores);

TYPED_TEST(PreferenceStoreContract, FallbacksAnswerUntilSomethingIsStored) {
  // The base class depends on the type parameter, so its members are found only through `this->`.
  auto& store = this->store;
  EXPECT_EQ(store.value("theme"), std::nullopt);
  store.registerFallbacks(kFallbacks);
  EXPECT_EQ(store.boolean("enabled"), true);
  EXPECT_EQ(store.string("accent"), "#e0407a");
  EXPECT_EQ(store.string("theme"), "system");

  store.set("theme", "dark");
  // A stored false has to win over the true fallback; a store that tested the value instead of its
  // presence would fail here.
  store.set("enabled", false);
  EXPECT_EQ(store.string("theme"), "dark");
  EXPECT_EQ(store.boolean("enabled"), false);

  store.remove("theme");
  EXPECT_EQ(store.string("theme"), "system");
  store.set("enabled", nullptr);  // null removes
  EXPECT_EQ(store.boolean("enabled"), true);
  store.remove("never-stored");
  EXPECT_EQ(store.value("never-stored"), std::nullopt);
}

TYPED_TEST(PreferenceStoreContract, TypedReadsSkipAStoredValueOfAnotherType) {
  // A value of the wrong type is passed over for the fallback, which must fit the type too. With 5
  // stored, string() gives the fallback "system", while boolean() gives nothing because that
  // fallback is a string. An empty string is still a string, so it hides the fallback.
  struct Case {
    Value stored;
    std::optional<std::string> asString;
    std::optional<bool> asBoolean;
  } cases[] = {
      {"dark", "dark", std::nullopt},
      {"", "", std::nullopt},
      {5, "system", std::nullopt},
      {true, "system", true},
      {false, "system", false},
      {Value::array({"dark"}), "system", std::nullopt},
      {Value{{"x", 1}}, "system", std::nullopt},
  };
  auto& store = this->store;
  store.registerFallbacks({{"theme", "system"}});
  for (const auto& c : cases) {
    store.set("theme", c.stored);
    // The untyped read returns the stored value whatever its type, which shows that the typed
    // reads skip it without removing it.
    EXPECT_EQ(store.value("theme"), c.stored);
    EXPECT_EQ(store.string("theme"), c.asString) << c.stored;
    EXPECT_EQ(store.boolean("theme"), c.asBoolean) << c.stored;
  }
}

class FilePreferenceStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return sandbox / "config/Lumisafe/settings.json"; }
  // Needs a file that exists and parses, since the result is dereferenced unchecked. It goes
  // around the store, so fallbacks cannot blend in.
  Value onDisk() const { return *parseJson(readFile(file())); }

  Sandbox sandbox;
};

TEST_F(FilePreferenceStoreTest, FallbacksAreNeverWritten) {
  FilePreferenceStore store(file());
  store.registerFallbacks(kFallbacks);
  EXPECT_EQ(store.string("theme"), "system");
  EXPECT_FALSE(std::filesystem::exists(file())) << "registering and reading write nothing";

  store.set("theme", "dark");
  EXPECT_EQ(onDisk(), (Value{{"theme", "dark"}}));
  store.set("enabled", true);  // equal to its fallback, but stored all the same
  EXPECT_EQ(onDisk(), (Value{{"theme", "dark"}, {"enabled", true}}));
  store.remove("theme");
  EXPECT_EQ(onDisk(), (Value{{"enabled", true}}));
}

TEST_F(FilePreferenceStoreTest, AMissingOrMalformedFileReadsAsEmptyAndIsReplacedWhole) {
  // Covers empty, cut off and trailing-comma text, valid JSON that is not an object, and bytes
  // that are not UTF-8.
  const std::string contents[] = {"", "{", "{\"theme\": \"dark\",}", "[\"theme\"]", "null", "\"dark\"", "\xFF\xFE"};
  for (const auto& content : contents) {
    writeFile(file(), content);
    FilePreferenceStore store(file());
    store.registerFallbacks(kFallbacks);
    EXPECT_EQ(store.string("theme"), "system") << content;
    store.set("accent", "#123456");
    EXPECT_EQ(onDisk(), (Value{{"accent", "#123456"}})) << content;
  }
}

TEST_F(FilePreferenceStoreTest, TheFolderIsMadePrivateAndTheFileReplacedByRename) {
  FilePreferenceStore store(file());
  store.set("theme", "dark");
  struct stat folder {}, before {}, after {};
  ASSERT_EQ(stat(file().parent_path().c_str(), &folder), 0);
  // The mask drops the file type bits and leaves the permissions: owner only.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(file().c_str(), &before), 0);
  store.set("theme", "light");
  ASSERT_EQ(stat(file().c_str(), &after), 0);
  // Both files exist at the moment of the rename, so their inode numbers must differ; writing in
  // place would keep the number.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file takes the old one's place";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1)
      << "no temporary file is left behind";
}

TEST_F(FilePreferenceStoreTest, AReaderNeverSeesAHalfWrittenFile) {
  FilePreferenceStore writer(file());
  // The first write comes before the reader starts, so the file exists from its first look. The
  // large value gives a partial write time to be seen.
  writer.set("accent", std::string(256 * 1024, 'a'));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // An unreadable file becomes empty text, which does not parse, so a moment without the file
      // counts as torn too.
      auto parsed = parseJson(readFileBytes(file()).value_or(""));
      if (!parsed || !parsed->contains("accent")) ++torn;
    }
  });
  for (int round = 0; round < 12; ++round) writer.set("accent", std::string(256 * 1024, static_cast<char>('b' + round)));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(FilePreferenceStoreTest, TwoStoresOnOneFileSeeEachOthersWrites) {
  // The window and the command-line front end share the settings.
  FilePreferenceStore window(file()), terminal(file());
  window.registerFallbacks(kFallbacks);
  terminal.set("theme", "dark");
  EXPECT_EQ(window.string("theme"), "dark");
  window.set("accent", "#000000");
  // The window's write must keep the key the terminal stored; writing back only its own view would
  // lose the theme.
  EXPECT_EQ(terminal.string("theme"), "dark");
  EXPECT_EQ(terminal.string("accent"), "#000000");
}

TEST_F(FilePreferenceStoreTest, AFailedWriteIsQuietAndChangesNothing) {
  // A regular file in the folder's place makes creating the folder fail whatever the user's
  // rights, even for root.
  writeFile(sandbox / "blocked", "a file where the folder should be");
  FilePreferenceStore store(sandbox / "blocked/Lumisafe/settings.json");
  store.registerFallbacks(kFallbacks);
  store.set("theme", "dark");
  // The fallback answers, so the value that failed to reach the disk is not kept in memory either.
  EXPECT_EQ(store.string("theme"), "system");
}

TEST(PreferenceFile, StandardStoreAndSuitesLiveApartUnderTheConfigFolder) {
  // An empty or relative XDG_CONFIG_HOME is passed over for .config under HOME. A suite name takes
  // the place of the Lumisafe folder; the file name stays the same.
  struct Case {
    Environment environment;
    std::optional<std::string> suite;
    std::filesystem::path file;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/anna"}}, std::nullopt, "/cfg/Lumisafe/settings.json"},
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/anna"}}, "lumisafe.test", "/cfg/lumisafe.test/settings.json"},
      {{{"HOME", "/home/anna"}}, std::nullopt, "/home/anna/.config/Lumisafe/settings.json"},
      {{{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/home/anna"}},
       "lumisafe.test",
       "/home/anna/.config/lumisafe.test/settings.json"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/anna"}}, std::nullopt, "/home/anna/.config/Lumisafe/settings.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(preferenceFile(c.environment, c.suite), c.file) << c.file;

  Sandbox sandbox;
  const Environment environment{{"XDG_CONFIG_HOME", sandbox.path().string()}};
  FilePreferenceStore standard(preferenceFile(environment, std::nullopt));
  FilePreferenceStore test(preferenceFile(environment, "lumisafe.test"));
  standard.registerFallbacks(kFallbacks);
  test.set("theme", "dark");
  EXPECT_EQ(standard.string("theme"), "system");
  EXPECT_FALSE(std::filesystem::exists(standard.file()));
  EXPECT_TRUE(std::filesystem::exists(sandbox / "lumisafe.test/settings.json"));
}

}  // namespace
}  // namespace lumisafe::testing
