#include "core/restore.hpp"

#include "common/files.hpp"
#include "restore_fixture.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace lumisafe::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = 64u << 10;
// Mid-month at noon UTC, so the dated folder is the same in every time zone.
constexpr std::int64_t kMay2023 = 1684152000000;
constexpr std::int64_t kJuly2019 = 1563192000000;

class RestoreHostileTest : public ::testing::Test {
 protected:
  RestoreState run(RestoreOptions options = {.jobs = 2, .piece = kPiece}) {
    restore->run(folder, options);
    return restore->state();
  }
  std::set<fs::path> filesUnder(const fs::path& root) const {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root));
    }
    return files;
  }
  int listingRequests() const {
    int pages = 0;
    for (const auto& request : library.hub.requests())
      pages += request.target.starts_with("/v1/photos?limit=");
    return pages;
  }

  LibraryHub library;
  Sandbox box;
  std::shared_ptr<HubClient> client = library.client();
  fs::path folder = box / "Восстановление";
  std::shared_ptr<Restore> restore = std::make_shared<Restore>([this] { return client; });
};

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Names whose numbered candidates no longer fit in a file name are cut, keeping the extension and whole
// characters, so that every item is restored under its own name.
TEST_F(RestoreHostileTest, LongNamesAreShortenedKeepingTheirExtension) {
  const std::string cyrillic = repeated("я", 126) + ".jpg";  // 256 bytes: too long even alone
  const std::string latin = std::string(251, 'a') + ".jpg";  // 255 bytes: fits, its " 2" does not
  const std::string bare = std::string(300, 'b');
  const HubPhoto photos[] = {
      {cyrillic, 0, photoBytes(100, 1)}, {cyrillic, 0, photoBytes(100, 2)}, {latin, 0, photoBytes(100, 3)},
      {latin, 0, photoBytes(100, 4)},    {latin, 0, photoBytes(100, 5)},    {bare, 0, photoBytes(100, 6)},
      {bare, 0, photoBytes(100, 7)},
  };
  for (const HubPhoto& photo : photos) library.add(photo);

  const RestoreState state = run();
  EXPECT_EQ(state.error, "");
  EXPECT_EQ(state.done, 7);
  EXPECT_EQ(state.failedCount, 0);
  for (const RestoreFailure& failure : state.failed) ADD_FAILURE() << failure.name << ": " << failure.reason;

  std::set<std::string> contents;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder / "Без даты")) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
    contents.insert(readFileBytes(entry.path()).value_or(""));
  }
  EXPECT_EQ(names.size(), 7u);
  for (const HubPhoto& photo : photos) EXPECT_EQ(contents.count(photo.bytes), 1u) << photo.name.size();
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".jpg"); }), 5);
  EXPECT_TRUE(names.contains(latin)) << "a name that fits is kept as it is";
  EXPECT_TRUE(names.contains(std::string(249, 'a') + " 2.jpg"));
  EXPECT_TRUE(names.contains(std::string(249, 'a') + " 3.jpg"));
  EXPECT_TRUE(names.contains(repeated("я", 125) + ".jpg"));
  EXPECT_TRUE(names.contains(std::string(255, 'b')));

  // A second run finds each of them again and downloads nothing.
  library.clearServed();
  const RestoreState again = run();
  EXPECT_EQ(again.failedCount, 0);
  EXPECT_EQ(library.bytesServed(), 0u);
}

// A listing that goes round, or keeps handing out cursors for items it already gave, ends the run with a
// message after a bounded number of pages; so does a success that is not a page.
TEST_F(RestoreHostileTest, AListingThatRepeatsOrIsNoPageEndsTheRun) {
  auto item = [](unsigned seed) {
    const std::string bytes = photoBytes(50, seed);
    return Value{{"sha", sha256(bytes)}, {"name", "f" + std::to_string(seed)}, {"taken", 0}, {"size", 50}};
  };
  auto cursorOf = [](const std::string& target) {
    const auto at = target.find("cursor=");
    return at == std::string::npos ? std::string() : target.substr(at + 7);
  };
  struct Case {
    const char* name;
    std::function<Reply(const std::string& cursor)> page;
    const char* error;
    int pages;  // listing requests made
  } cases[] = {
      {"a, b, a",
       [&](const std::string& cursor) {
         const std::map<std::string, std::pair<unsigned, std::string>> pages = {
             {"", {1, "a"}}, {"a", {2, "b"}}, {"b", {3, "a"}}};
         const auto& [seed, next] = pages.at(cursor);
         return Reply{200, toJson({{"items", Value::array({item(seed)})}, {"next", next}})};
       },
       "Сервер повторяет список по кругу", 3},
      {"the same cursor again",
       [&](const std::string&) {
         return Reply{200, toJson({{"items", Value::array()}, {"next", "same"}})};
       },
       "Сервер повторяет список по кругу", 2},
      {"new cursors, the same item",
       [&](const std::string& cursor) {
         return Reply{200, toJson({{"items", Value::array({item(1)})}, {"next", cursor + "x"}})};
       },
       "Сервер повторяет список по кругу", 2},
      {"an item twice on one page",
       [&](const std::string&) {
         return Reply{200, toJson({{"items", Value::array({item(1), item(2), item(1)})}, {"next", nullptr}})};
       },
       "Сервер повторяет список по кругу", 1},
      {"204 without a body",
       [](const std::string&) {
         return Reply{204, ""};
       },
       "Сервер прислал непонятный ответ", 1},
      {"201 with a page",
       [&](const std::string&) {
         return Reply{201, toJson({{"items", Value::array({item(1)})}, {"next", nullptr}})};
       },
       "Сервер прислал непонятный ответ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library.hub.clearRequests();
    library.fault = [&](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.target.starts_with("/v1/photos?")) return c.page(cursorOf(request.target));
      return std::nullopt;
    };
    const RestoreState state = run();
    EXPECT_EQ(state.error, c.error);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.done, 0);
    EXPECT_EQ(listingRequests(), c.pages);
  }
}

// Links planted inside the chosen folder, where the hidden work folder or a dated folder would be, are
// refused: nothing is written where they lead.
TEST_F(RestoreHostileTest, LinksInsideTheFolderAreNeverWrittenThrough) {
  const HubPhoto may{"май.jpg", kMay2023, photoBytes(3 * kPiece, 1)};
  const HubPhoto july{"июль.jpg", kJuly2019, photoBytes(100, 2)};
  library.add(may);
  library.add(july);
  struct Case {
    const char* name;
    fs::path link;  // inside the folder, to a folder outside it
    const char* error;
    std::set<fs::path> restored;
  } cases[] = {
      {"the work folder", ".lumisafe-restore", "Папка недоступна для записи", {}},
      {"a year", "2023", "", {"2019/07/июль.jpg"}},
      {"a month", "2023/05", "", {"2019/07/июль.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    const fs::path elsewhere = box / "чужая" / c.name;
    fs::create_directories(elsewhere);
    fs::create_directories((folder / c.link).parent_path());
    fs::create_directory_symlink(elsewhere, folder / c.link);

    const RestoreState state = run();
    EXPECT_EQ(state.error, c.error);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
    std::set<fs::path> restored;
    for (const fs::path& file : filesUnder(folder)) {
      if (!file.string().starts_with(".lumisafe-restore")) restored.insert(file);
    }
    EXPECT_EQ(restored, c.restored);
    if (*c.error == '\0') {
      EXPECT_EQ(state.failedCount, 1);
      ASSERT_EQ(state.failed.size(), 1u);
      EXPECT_EQ(state.failed[0].name, may.name);
    }
    EXPECT_TRUE(fs::is_symlink(folder / c.link)) << "the user's link stays";
  }
}

// Named with the hostile hub's cases, which the thread sanitizer's slower runs leave out for their time
// limit.
class HostileHubRestoreTest : public RestoreHostileTest {};

// A stop cuts a request under way at once, whether its answer stalls or trickles in a byte at a time.
TEST_F(HostileHubRestoreTest, AStopCutsATransferThatStallsOrTrickles) {
  const HubPhoto photo{"медленное.mov", 0, photoBytes(2 * kPiece, 1)};
  library.add(photo);
  struct Case {
    const char* name;
    const char* target;  // of the request that hangs
    Reply reply;
  } cases[] = {
      {"a listing that stalls", "/v1/photos?", Reply{.stall = true}},
      {"an original that stalls", "/v1/photos/", Reply{.stall = true}},
      {"an original that trickles", "/v1/photos/",
       Reply{.status = 206, .body = std::string(kPiece, 'x'), .drip = 200ms, .dripBytes = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library.hub.clearRequests();
    library.fault = [&](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.target.starts_with(c.target)) return c.reply;
      return std::nullopt;
    };
    std::thread running([&] { run({.jobs = 1, .piece = kPiece}); });
    const auto asked = [&] {
      for (const auto& request : library.hub.requests()) {
        if (request.target.starts_with(c.target)) return true;
      }
      return false;
    };
    for (int wait = 0; wait < 500 && !asked(); ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(asked());
    std::this_thread::sleep_for(300ms);  // well inside the transfer
    const auto stopped = std::chrono::steady_clock::now();
    restore->stop();
    running.join();
    // Bounded by the transfer's own check, about once a second; the limits it used to wait for are minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2500ms);
    EXPECT_EQ(restore->state().error, "");
    EXPECT_EQ(restore->state().failedCount, 0);
    EXPECT_FALSE(fs::exists(folder / "Без даты" / photo.name));
  }
}

}  // namespace
}  // namespace lumisafe::testing
