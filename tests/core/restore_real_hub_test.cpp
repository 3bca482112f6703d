#include "common/files.hpp"
#include "core/restore.hpp"
#include "server/running_hub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace lumisafe::testing {
namespace {

namespace fs = std::filesystem;

// The reference hub answers Range requests with 206 and a Content-Range; a restore in small pieces must put
// the same bytes together as a backup sent, names and dates included.
TEST(RestoreRealHubTest, ALibraryBackedUpToTheHubComesBackWhole) {
  RunningHub hub;
  const auto client = hub.client(hub.signUp("владелец"));
  struct Item {
    std::string encodedName;
    std::string name;
    std::string taken;
    std::string bytes;
  } items[] = {
      {"%D0%9C%D0%BE%D1%80%D0%B5%2Ejpg", "Море.jpg", "1700000000000", sampleBytes(300'000, 1)},
      {"%D0%9C%D0%BE%D1%80%D0%B5%2Ejpg", "Море 2.jpg", "1700000000000", sampleBytes(1000, 2)},
      {"clip%2Emov", "clip.mov", "0", sampleBytes(70'000, 3)},
      // A name whose bytes were not UTF-8 (Latin-1 "café.jpg") is sent with U+FFFD in their place.
      {"caf%EF%BF%BD%2Ejpg", "caf\uFFFD.jpg", "1700000000000", sampleBytes(500, 4)},
  };
  for (const Item& item : items) {
    ASSERT_EQ(uploadWhole(*client, item.bytes, 4u << 20, item.taken, item.encodedName), 201) << item.name;
  }

  Sandbox box;
  Restore restore([client] { return client; });
  restore.run(box / "Фото", {.jobs = 2, .piece = 64u << 10});
  const RestoreState state = restore.state();

  EXPECT_EQ(state.error, "");
  EXPECT_EQ(state.total, 4);
  EXPECT_EQ(state.failedCount, 0);
  EXPECT_EQ(state.bytes, 371'500);
  std::multiset<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(box / "Фото")) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() != ".lumisafe-restore")
      names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"Море.jpg", "Море 2.jpg", "clip.mov", "caf\uFFFD.jpg"}));
  EXPECT_TRUE(readFileBytes(box / "Фото" / "Без даты" / "clip.mov") == items[2].bytes);
  std::multiset<std::size_t> sizes;
  for (const auto& entry : fs::recursive_directory_iterator(box / "Фото" / "2023")) {
    if (entry.is_regular_file()) sizes.insert(entry.file_size());
  }
  EXPECT_EQ(sizes, (std::multiset<std::size_t>{300'000, 1000, 500}));
}

// The zone a photo was taken in goes to the reference hub with it and decides its month on the way back,
// whatever this computer's zone; a photo sent without one takes this computer's.
TEST(RestoreRealHubTest, ThePhotosOwnZoneComesBackFromTheHubAndDecidesItsMonth) {
  const std::optional<std::string> zone = std::getenv("TZ") ? std::optional(std::getenv("TZ")) : std::nullopt;
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  RunningHub hub;
  const auto client = hub.client(hub.signUp("путешественник"));
  struct Item {
    std::string name;
    std::string taken;
    std::string offset;  // "" when not sent
  } items[] = {
      // 2019-12-31 21:30 at -05:00, already 2020 in UTC.
      {"new%20york%2Ejpg", "1577845800000", "-300"},
      // 2020-01-01 08:00 at +09:00, still 2019 in UTC.
      {"tokyo%2Ejpg", "1577833200000", "540"},
      {"unknown%2Ejpg", "1577833200000", ""},
  };
  unsigned seed = 10;
  for (const Item& item : items)
    ASSERT_EQ(uploadWhole(*client, sampleBytes(2000, ++seed), 4u << 20, item.taken, item.name, item.offset),
              201)
        << item.name;

  Sandbox box;
  Restore restore([client] { return client; });
  restore.run(box / "Фото", {.jobs = 1, .piece = 64u << 10});
  EXPECT_EQ(restore.state().error, "");
  EXPECT_TRUE(fs::exists(box / "Фото" / "2019/12" / "new york.jpg"));
  EXPECT_TRUE(fs::exists(box / "Фото" / "2020/01" / "tokyo.jpg"));
  EXPECT_TRUE(fs::exists(box / "Фото" / "2019/12" / "unknown.jpg"));
  if (zone)
    ::setenv("TZ", zone->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace lumisafe::testing
