/*
 * Checks how dates are read from text and from whole media files, as nanoseconds since 1970 plus
 * the offset in minutes where the source gives one. Tables of cases go first through the EXIF and
 * ISO parsers, then through files made on the spot and read back by the image or video reader. The
 * local zone is state of the whole process, so the tests that depend on it set TZ to Tokyo and
 * call tzset before parsing.
 */
#include "media_dates.hpp"

#include "backup/photo_library.hpp"
#include "support/media_fixtures.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string_view>

namespace lumisafe::testing {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// 12:00 at +03:00 is 09:00 UTC, so 1593604800 - 10800 = 1593594000; at -05:30 the 19800 seconds
// are added instead. Sub-seconds are a decimal fraction: "123" is 123 ms. A date before 1970 gives
// a negative time, which must stay distinct from no date, and a day that does not exist, such as
// 30 February, is refused rather than moved into March.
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

// Noon in Tokyo is 03:00 UTC, 9 hours less than the same digits read as UTC. An offset that cannot
// be parsed counts as a missing one here and does not cost the photo its date.
TEST(MediaDatesTest, WithoutAnOffsetTheLocalTimeZoneApplies) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(parseExifDate("2020:07:01 12:00:00", "", ""), (1593604800 - 9 * 3600) * kSecond);
  EXPECT_EQ(parseExifDate("2020:07:01 12:00:00", "garbage", ""), (1593604800 - 9 * 3600) * kSecond);
}

TEST(MediaDatesTest, IsoDatesAndOffsets) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;  // since 1970
    // Zero, for a time ending in Z, differs from empty, for a text that names no zone. Unlike in
    // the EXIF parser, an impossible offset such as -25:00 refuses the whole date.
    std::optional<int> offset;
    std::int64_t nanoseconds = 0;
  } cases[] = {
      {"2019-12-31T21:30:00-05:00", 1577845800, -300},
      {"2019-12-31T21:30:00-0500", 1577845800, -300},
      {"2020-01-01T02:30:00Z", 1577845800, 0},
      {"2020-01-01T08:30:00.25+06:00", 1577845800, 360, 250'000'000},
      {"2020-01-01T11:30+09:00", 1577845800, 540},
      {"2020-01-01T02:30:00", 1577845800 - 9 * 3600, std::nullopt},  // in Tokyo, the zone of this test
      {"2020-01-01", 1577804400, std::nullopt},
      {"2020-01", std::nullopt, std::nullopt},
      {"2020", std::nullopt, std::nullopt},
      {"2019-12-31T21:30:00-25:00", std::nullopt, std::nullopt},
      {"2019-12-31T21:30:00 garbage", std::nullopt, std::nullopt},
      {"2019-02-30T21:30:00Z", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // A day without a time means local midnight: 2020-01-01 in Tokyo begins at 1577836800 - 32400 =
  // 1577804400.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  for (const auto& c : cases) {
    const MediaDate date = parseIsoDate(c.text);
    EXPECT_EQ(date.time, c.seconds ? std::optional(*c.seconds * kSecond + c.nanoseconds) : std::nullopt)
        << c.text;
    EXPECT_EQ(date.offsetMinutes, c.offset) << c.text;
  }
  // The sign covers hours and minutes alike: -0930 is -(9 * 60 + 30) = -570. Hours need two
  // digits, and a blank field gives no offset.
  EXPECT_EQ(parseOffsetMinutes("+05:45"), 345);
  EXPECT_EQ(parseOffsetMinutes("-0930"), -570);
  EXPECT_EQ(parseOffsetMinutes("+5:00"), std::nullopt);
  EXPECT_EQ(parseOffsetMinutes("   :  "), std::nullopt);
}

// Where each kind of file keeps its date and zone, as real cameras, phones and editors write them. The
// moment is always 2019-12-31 21:30 at -05:00 (2020-01-01 02:30 UTC) unless the file gives no zone.
TEST(MediaDatesTest, FilesGiveTheirDateAndTheZoneTheyWereTakenIn) {
  constexpr std::int64_t kMoment = 1577845800 * kSecond;
  // Without a zone of its own, a date is read in the computer's zone; here Tokyo's, 9 hours east.
  constexpr std::int64_t kLocal = (1577827800 - 9 * 3600) * kSecond;  // 2019-12-31 21:30 in Tokyo
  // Tokyo lies 14 hours from the -05:00 of the files, so a zone that was lost shows up as a wrong
  // time as well as a missing offset.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  Sandbox sandbox;
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmp:CreateDate=\"2019-12-31T21:30:00-05:00\"/></rdf:RDF></x:xmpmeta>";
  struct Case {
    const char* name;
    MediaType type;
    // Makes the file at the given path; false means that the fixture could not be written, which
    // stops the test.
    std::function<bool(const std::filesystem::path&)> make;
    std::optional<std::int64_t> time;
    std::optional<int> offset;
  } cases[] = {
      {"original with its offset.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file, {64, 48, "2019:12:31 21:30:00", "-05:00"});
         return true;
       },
       kMoment, -300},
      {"east of UTC.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file, {64, 48, "2020:01:01 11:30:00", "+09:00"});
         return true;
       },
       kMoment, 540},
      {"offset of the picture only.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file, {64, 48, "2019:12:31 21:30:00", ""});
         // The offset field of the original date is left empty, so the -300 can only come from
         // this tag.
         writeMetadata(file, {{"Exif.Photo.OffsetTime", "-05:00"}});
         return true;
       },
       kMoment, -300},
      {"no offset.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file, {64, 48, "2019:12:31 21:30:00", ""});
         return true;
       },
       kLocal, std::nullopt},
      {"xmp only.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file);
         writeMetadata(file, {{"Xmp.photoshop.DateCreated", "2019-12-31T21:30:00-05:00"}});
         return true;
       },
       kMoment, -300},
      {"xmp before the older date.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file);
         // The two dates disagree on purpose: the XMP date of the original must win over the EXIF
         // one from 2021. Its Z counts as a known offset of 0.
         writeMetadata(file, {{"Exif.Image.DateTime", "2021:06:01 10:00:00"},
                              {"Xmp.exif.DateTimeOriginal", "2020-01-01T02:30:00Z"}});
         return true;
       },
       kMoment, 0},
      {"pre-exif date only.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file);
         writeMetadata(file, {{"Exif.Image.DateTime", "2019:12:31 21:30:00"}});
         return true;
       },
       kLocal, std::nullopt},
      {"iptc.jpg", MediaType::image,
       [](const auto& file) {
         writeJpeg(file);
         // IPTC keeps day and time in separate fields, and the zone stands with the time; both
         // have to be joined to reach the moment.
         writeMetadata(file, {{"Iptc.Application2.DateCreated", "2019-12-31"},
                              {"Iptc.Application2.TimeCreated", "21:30:00-05:00"}});
         return true;
       },
       kMoment, -300},
      {"xmp only.gif", MediaType::image,
       [&xmp](const auto& file) {
         writeGifWithXmp(file, xmp);
         return true;
       },
       kMoment, -300},
      {"plain.gif", MediaType::image,
       [](const auto& file) {
         // A packet without a date: the file is read in full and has none, so the time is empty
         // while unread stays false.
         writeGifWithXmp(file, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
         return true;
       },
       std::nullopt, std::nullopt},
      {"phone.mov", MediaType::video,
       [](const auto& file) {
         // Both tags name the same moment, but only the first carries the zone, so the offset
         // shows which one was used.
         return writeTaggedVideo(file, {{"com.apple.quicktime.creationdate", "2019-12-31T21:30:00-0500"},
                                        {"creation_time", "2020-01-01T02:30:00Z"}});
       },
       kMoment, -300},
      {"day with a zone.mp4", MediaType::video,
       [](const auto& file) {
         return writeTaggedVideo(
             file, {{"date", "2020-01-01T11:30:00+0900"}, {"creation_time", "2020-01-01T02:30:00Z"}});
       },
       kMoment, 540},
      {"utc only.mp4", MediaType::video,
       [](const auto& file) {
         // The Z here gives the moment but is not taken as the zone of the recording, so the
         // offset stays empty, although parseIsoDate alone gives 0 for the same text.
         return writeTaggedVideo(file, {{"creation_time", "2020-01-01T02:30:00Z"}});
       },
       kMoment, std::nullopt},
      {"zoned day only.mp4", MediaType::video,
       [](const auto& file) {
         return writeTaggedVideo(file, {{"date", "2019-12-31T21:30:00-05:00"}});
       },
       kMoment, -300},
  };
  for (const auto& c : cases) {
    const auto file = sandbox / c.name;
    ASSERT_TRUE(c.make(file)) << c.name;
    // The reader is chosen by the case's type, not by the file's extension.
    const MediaDate date = c.type == MediaType::video ? videoCreationTime(file) : imageCreationTime(file);
    EXPECT_EQ(date.time, c.time) << c.name;
    EXPECT_EQ(date.offsetMinutes, c.offset) << c.name;
    EXPECT_FALSE(date.unread) << c.name;
  }
}

}  // namespace
}  // namespace lumisafe::testing
