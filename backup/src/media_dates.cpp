#include "media_dates.hpp"

#include "media_libraries.hpp"

#include <vips/vips.h>
#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>

namespace lumisafe {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Nanoseconds since 1970 reach from 1677 to 2262; a date outside (EXIF allows the year 9999) is none.
constexpr std::int64_t kMostSeconds = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerSecond - 1;

std::string exifText(const Exiv2::ExifData& data, const char* key) {
  auto found = data.findKey(Exiv2::ExifKey(key));
  return found == data.end() ? std::string() : found->toString();
}

std::optional<std::int64_t> parseOffsetSeconds(const std::string& offset) {
  int hours = 0;
  int minutes = 0;
  char sign = 0;
  if (std::sscanf(offset.c_str(), "%c%2d:%2d", &sign, &hours, &minutes) != 3 ||
      (sign != '+' && sign != '-') || hours > 14 || minutes > 59) {
    return std::nullopt;
  }
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  return sign == '-' ? -seconds : seconds;
}

std::int64_t subSecondNanoseconds(const std::string& digits) {
  std::int64_t nanoseconds = 0;
  std::int64_t scale = kNanosecondsPerSecond / 10;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    nanoseconds += (c - '0') * scale;
    scale /= 10;
  }
  return nanoseconds;
}

std::optional<std::int64_t> dateIn(const Exiv2::ExifData& exif) {
  const std::string original = exifText(exif, "Exif.Photo.DateTimeOriginal");
  if (original.empty()) return std::nullopt;
  return parseExifDate(original, exifText(exif, "Exif.Photo.OffsetTimeOriginal"),
                       exifText(exif, "Exif.Photo.SubSecTimeOriginal"));
}

bool exifThroughVips(const std::filesystem::path& file, Exiv2::ExifData& exif) {
  std::unique_ptr<VipsImage, void (*)(VipsImage*)> image(vips_image_new_from_file(file.c_str(), nullptr),
                                                         [](VipsImage* i) { g_object_unref(i); });
  const void* data = nullptr;
  size_t length = 0;
  if (!image || vips_image_get_blob(image.get(), VIPS_META_EXIF_NAME, &data, &length) != 0) {
    vips_error_clear();
    return false;
  }
  std::string_view blob(static_cast<const char*>(data), length);
  if (blob.starts_with(std::string_view("Exif\0\0", 6))) blob.remove_prefix(6);
  try {
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(blob.data()),
                              static_cast<std::uint32_t>(blob.size()));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parseExifDate(const std::string& dateTime, const std::string& offset,
                                          const std::string& subSeconds) {
  int year, month, day, hour, minute, second;
  if (std::sscanf(dateTime.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Cameras without a clock write "0000:00:00 00:00:00".
  if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::int64_t seconds = 0;
  if (std::optional<std::int64_t> shift = parseOffsetSeconds(offset)) {
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    seconds = days * 86400 + hour * 3600 + minute * 60 + second - *shift;
  } else {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1)) return std::nullopt;
    seconds = time;
  }
  if (seconds > kMostSeconds || seconds < -kMostSeconds) return std::nullopt;
  return seconds * kNanosecondsPerSecond + subSecondNanoseconds(subSeconds);
}

MediaDate imageCreationTime(const std::filesystem::path& file) {
  initMediaLibraries();
  try {
    auto image = Exiv2::ImageFactory::open(file.string(), false);
    if (!image.get()) return {std::nullopt, true};
    image->readMetadata();
    if (!image->exifData().empty()) return {dateIn(image->exifData())};
    if (image->imageType() != Exiv2::ImageType::bmff) return {};
  } catch (...) {
    // exiv2 throws for files it cannot open or make sense of, a file still being written among them.
    return {std::nullopt, true};
  }
  // exiv2 0.27 misses the EXIF of some HEIF files that libheif reads, those libheif itself writes among them.
  Exiv2::ExifData exif;
  if (!exifThroughVips(file, exif)) return {};
  return {dateIn(exif)};
}

MediaDate videoCreationTime(const std::filesystem::path& file) {
  initMediaLibraries();
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) != 0) return {std::nullopt, true};
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(
      opened, [](AVFormatContext* c) { avformat_close_input(&c); });
  const AVDictionaryEntry* entry = av_dict_get(context->metadata, "creation_time", nullptr, 0);
  for (unsigned i = 0; !entry && i < context->nb_streams; ++i) {
    entry = av_dict_get(context->streams[i]->metadata, "creation_time", nullptr, 0);
  }
  std::int64_t microseconds = 0;
  if (!entry || av_parse_time(&microseconds, entry->value, 0) != 0) return {};
  if (microseconds / 1'000'000 > kMostSeconds || microseconds / 1'000'000 < -kMostSeconds) return {};
  return {microseconds * 1000};
}

}  // namespace lumisafe
