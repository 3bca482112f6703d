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
#include <initializer_list>
#include <limits>
#include <memory>
#include <string_view>

namespace lumisafe {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Nanoseconds since 1970 reach from 1677 to 2262; a date outside (EXIF allows the year 9999) is none.
constexpr std::int64_t kMostSeconds = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerSecond - 1;
// An XMP packet larger than this is no camera's.
constexpr std::size_t kMostXmpPacket = 1u << 20;

std::string exifText(const Exiv2::ExifData& data, const char* key) {
  auto found = data.findKey(Exiv2::ExifKey(key));
  return found == data.end() ? std::string() : found->toString();
}

std::string xmpText(const Exiv2::XmpData& data, const char* key) {
  auto found = data.findKey(Exiv2::XmpKey(key));
  return found == data.end() ? std::string() : found->toString();
}

std::string iptcText(const Exiv2::IptcData& data, const char* key) {
  auto found = data.findKey(Exiv2::IptcKey(key));
  return found == data.end() ? std::string() : found->toString();
}

std::int64_t subSecondNanoseconds(std::string_view digits) {
  std::int64_t nanoseconds = 0;
  std::int64_t scale = kNanosecondsPerSecond / 10;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    nanoseconds += (c - '0') * scale;
    scale /= 10;
  }
  return nanoseconds;
}

// Seconds since 1970 of a wall-clock time in the zone `offsetMinutes` east of UTC, or in the local zone.
std::optional<std::int64_t> secondsOf(int year, int month, int day, int hour, int minute, int second,
                                      std::optional<int> offsetMinutes) {
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Cameras without a clock write "0000:00:00 00:00:00".
  if (year < 1 || year > 9999 || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  std::int64_t seconds = 0;
  if (offsetMinutes) {
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    seconds = days * 86400 + hour * 3600 + minute * 60 + second - std::int64_t{*offsetMinutes} * 60;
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
  return seconds;
}

// An EXIF date with the first of `offsets` that is one.
MediaDate exifDate(const Exiv2::ExifData& exif, const char* dateKey, const char* subSecondsKey,
                   std::initializer_list<const char*> offsetKeys) {
  const std::string text = exifText(exif, dateKey);
  if (text.empty()) return {};
  std::string offset;
  std::optional<int> minutes;
  for (const char* key : offsetKeys) {
    offset = exifText(exif, key);
    minutes = parseOffsetMinutes(offset);
    if (minutes) break;
  }
  const std::optional<std::int64_t> time =
      parseExifDate(text, offset, subSecondsKey ? exifText(exif, subSecondsKey) : std::string());
  if (!time) return {};
  return {time, minutes};
}

// The date a maker note keeps under a name with "DateTime" in it, as some makers write their own copy.
MediaDate makerNoteDate(const Exiv2::ExifData& exif) {
  for (const Exiv2::Exifdatum& datum : exif) {
    if (!Exiv2::ExifTags::isMakerGroup(datum.groupName()) ||
        datum.tagName().find("DateTime") == std::string::npos)
      continue;
    if (const std::optional<std::int64_t> time = parseExifDate(datum.toString(), "", "")) return {time};
  }
  return {};
}

MediaDate dateIn(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp, const Exiv2::IptcData& iptc) {
  MediaDate date =
      exifDate(exif, "Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal",
               {"Exif.Photo.OffsetTimeOriginal", "Exif.Photo.OffsetTime", "Exif.Photo.OffsetTimeDigitized"});
  for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated", "Xmp.xmp.CreateDate"}) {
    if (!date.time) date = parseIsoDate(xmpText(xmp, key));
  }
  if (!date.time)
    date = exifDate(exif, "Exif.Image.DateTimeOriginal", nullptr,
                    {"Exif.Photo.OffsetTimeOriginal", "Exif.Photo.OffsetTime"});
  if (!date.time) {
    // IPTC keeps the day and the time apart: "2019-12-31" and "21:30:00-05:00".
    const std::string day = iptcText(iptc, "Iptc.Application2.DateCreated");
    const std::string time = iptcText(iptc, "Iptc.Application2.TimeCreated");
    if (!day.empty()) date = parseIsoDate(time.empty() ? day : day + "T" + time);
  }
  if (!date.time)
    date = exifDate(exif, "Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized",
                    {"Exif.Photo.OffsetTimeDigitized", "Exif.Photo.OffsetTime"});
  if (!date.time) date = makerNoteDate(exif);
  // Before EXIF, DateTime of the first directory was the only date: when the picture was made, or last
  // changed.
  if (!date.time)
    date = exifDate(exif, "Exif.Image.DateTime", "Exif.Photo.SubSecTime", {"Exif.Photo.OffsetTime"});
  return date;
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

// The XMP packet of a file whose format exiv2 reads no XMP from (a GIF keeps it in an application
// extension, as it is): the first "<x:xmpmeta" ... "</x:xmpmeta>" in its bytes.
std::string xmpPacketIn(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return {};
  constexpr std::string_view kStart = "<x:xmpmeta";
  constexpr std::string_view kEnd = "</x:xmpmeta>";
  std::string window;
  std::string block(1u << 16, '\0');
  std::size_t start = std::string::npos;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
    if (got == 0) return {};
    window.append(block, 0, got);
    if (start == std::string::npos) {
      start = window.find(kStart);
      if (start == std::string::npos) {
        // Keeps only what could be the start of a marker cut by the block's end.
        window.erase(0, window.size() > kStart.size() ? window.size() - kStart.size() : 0);
        continue;
      }
      window.erase(0, start);
      start = 0;
    }
    const std::size_t end = window.find(kEnd);
    if (end != std::string::npos) return window.substr(0, end + kEnd.size());
    if (window.size() > kMostXmpPacket) return {};
  }
}

void decodeXmp(const std::string& packet, Exiv2::XmpData& xmp) {
  if (packet.empty()) return;
  try {
    Exiv2::XmpParser::decode(xmp, packet);
  } catch (...) {
    xmp.clear();
  }
}

// A number of exactly `width` digits at `at`, moved past; -1 when there is none.
int digits(std::string_view text, std::size_t& at, std::size_t width) {
  if (text.size() < at + width) return -1;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  at += width;
  return value;
}

}  // namespace

std::optional<int> parseOffsetMinutes(const std::string& offset) {
  if (offset == "Z") return 0;
  if (offset.size() < 5 || (offset[0] != '+' && offset[0] != '-')) return std::nullopt;
  std::size_t at = 1;
  const int hours = digits(offset, at, 2);
  if (at < offset.size() && offset[at] == ':') ++at;
  const int minutes = digits(offset, at, 2);
  if (hours < 0 || minutes < 0 || at != offset.size() || hours > 14 || minutes > 59) return std::nullopt;
  const int total = hours * 60 + minutes;
  return offset[0] == '-' ? -total : total;
}

std::optional<std::int64_t> parseExifDate(const std::string& dateTime, const std::string& offset,
                                          const std::string& subSeconds) {
  int year, month, day, hour, minute, second;
  if (std::sscanf(dateTime.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  const std::optional<std::int64_t> seconds =
      secondsOf(year, month, day, hour, minute, second, parseOffsetMinutes(offset));
  if (!seconds) return std::nullopt;
  return *seconds * kNanosecondsPerSecond + subSecondNanoseconds(subSeconds);
}

MediaDate parseIsoDate(const std::string& text) {
  const std::string_view in(text);
  std::size_t at = 0;
  const int year = digits(in, at, 4);
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::string_view fraction;
  if (year < 0) return {};
  // XMP allows a year alone, or a year and month: too vague to be a photo's date.
  if (at >= in.size() || in[at] != '-') return {};
  ++at;
  month = digits(in, at, 2);
  if (at >= in.size() || in[at] != '-') return {};
  ++at;
  day = digits(in, at, 2);
  if (month < 0 || day < 0) return {};
  if (at < in.size() && (in[at] == 'T' || in[at] == ' ')) {
    ++at;
    hour = digits(in, at, 2);
    if (at >= in.size() || in[at] != ':') return {};
    ++at;
    minute = digits(in, at, 2);
    if (at < in.size() && in[at] == ':') {
      ++at;
      second = digits(in, at, 2);
    }
    if (hour < 0 || minute < 0 || second < 0) return {};
    if (at < in.size() && (in[at] == '.' || in[at] == ',')) {
      const std::size_t from = ++at;
      while (at < in.size() && in[at] >= '0' && in[at] <= '9') ++at;
      fraction = in.substr(from, at - from);
    }
  }
  std::optional<int> offset;
  if (at < in.size()) {
    offset = parseOffsetMinutes(std::string(in.substr(at)));
    if (!offset) return {};
  }
  const std::optional<std::int64_t> seconds = secondsOf(year, month, day, hour, minute, second, offset);
  if (!seconds) return {};
  return {*seconds * kNanosecondsPerSecond + subSecondNanoseconds(fraction), offset};
}

MediaDate imageCreationTime(const std::filesystem::path& file) {
  initMediaLibraries();
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  int type = Exiv2::ImageType::none;
  try {
    // exiv2's video readers (RIFF, Matroska, QuickTime, ASF: types 20 to 24) can loop for ever on a damaged
    // file; a video's date comes from its container through FFmpeg instead.
    const int detected = Exiv2::ImageFactory::getType(file.string());
    if (detected >= 20 && detected <= 24) return {};
    auto image = Exiv2::ImageFactory::open(file.string(), false);
    if (!image.get()) return {std::nullopt, std::nullopt, true};
    image->readMetadata();
    exif = image->exifData();
    xmp = image->xmpData();
    iptc = image->iptcData();
    type = image->imageType();
  } catch (...) {
    // exiv2 throws for files it cannot open or make sense of, a file still being written among them.
    return {std::nullopt, std::nullopt, true};
  }
  // exiv2 0.27 misses the EXIF of some HEIF files that libheif reads, those libheif itself writes among them.
  if (exif.empty() && type == Exiv2::ImageType::bmff) exifThroughVips(file, exif);
  if (xmp.empty() && type == Exiv2::ImageType::gif) decodeXmp(xmpPacketIn(file), xmp);
  return dateIn(exif, xmp, iptc);
}

MediaDate videoCreationTime(const std::filesystem::path& file) {
  initMediaLibraries();
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) != 0)
    return {std::nullopt, std::nullopt, true};
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(
      opened, [](AVFormatContext* c) { avformat_close_input(&c); });
  auto tag = [&context](const char* key) -> std::string {
    const AVDictionaryEntry* entry = av_dict_get(context->metadata, key, nullptr, 0);
    for (unsigned i = 0; !entry && i < context->nb_streams; ++i)
      entry = av_dict_get(context->streams[i]->metadata, key, nullptr, 0);
    return entry ? std::string(entry->value) : std::string();
  };
  // A phone writes the moment in its own zone beside the container's UTC one.
  const MediaDate local = parseIsoDate(tag("com.apple.quicktime.creationdate"));
  if (local.time && local.offsetMinutes) return local;
  const MediaDate day = parseIsoDate(tag("date"));  // QuickTime's ©day
  const std::string created = tag("creation_time");
  std::int64_t microseconds = 0;
  if (created.empty() || av_parse_time(&microseconds, created.c_str(), 0) != 0)
    return local.time ? local : day;
  if (microseconds / 1'000'000 > kMostSeconds || microseconds / 1'000'000 < -kMostSeconds) return {};
  return {microseconds * 1000, day.offsetMinutes};
}

}  // namespace lumisafe
