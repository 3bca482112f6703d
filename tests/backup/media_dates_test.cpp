#include "media_dates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace lumisafe::testing {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(MediaDatesTest, ExifDatesWithOffsetAndSubSeconds) {
  struct Case {
    const char* dateTime;
    const char* offset;
    const char* subSeconds;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"2020:07:01 12:00:00", "+03:00", "", 1593594000 * kSecond},
      {"2020:07:01 12:00:00", "-05:30", "", 1593624600 * kSecond},
      {"2020:07:01 12:00:00", "+00:00", "123", 1593604800 * kSecond + 123'000'000},
      {"1969:12:31 23:59:59", "+00:00", "", -1 * kSecond},
      {"0000:00:00 00:00:00", "+00:00", "", std::nullopt},
      {"2020:02:30 10:00:00", "+00:00", "", std::nullopt},
      {"2020:07:01", "+00:00", "", std::nullopt},
      // Nanoseconds since 1970 end in 2262; EXIF's years go on to 9999.
      {"2262:01:01 00:00:00", "+00:00", "", 9214646400 * kSecond},
      {"9999:12:31 23:59:59", "+00:00", "", std::nullopt},
      {"    :  :     :  :  ", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseExifDate(c.dateTime, c.offset, c.subSeconds), c.expected) << c.dateTime << " " << c.offset;
  }
}

TEST(MediaDatesTest, WithoutAnOffsetTheLocalTimeZoneApplies) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(parseExifDate("2020:07:01 12:00:00", "", ""), (1593604800 - 9 * 3600) * kSecond);
  EXPECT_EQ(parseExifDate("2020:07:01 12:00:00", "garbage", ""), (1593604800 - 9 * 3600) * kSecond);
}

}  // namespace
}  // namespace lumisafe::testing
