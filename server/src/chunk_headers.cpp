/*
 * Turns the "X-" headers of an upload chunk into ChunkHeaders, or returns a message about what is
 * wrong with them. The headers are fetched first, which finds missing and repeated ones, and then
 * parsed one by one, the total ahead of the offset it bounds. Text meant for people goes through
 * isPlainText, which the account requests use as well.
 */
#include "server/chunk_headers.hpp"

#include <glib.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>

namespace lumisafe::server {
namespace {

constexpr std::uint64_t kMaxTotal = 1ull << 50;  // a petabyte: far beyond any photo or video
constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kMaxDevice = 256;
constexpr std::size_t kMaxMime = 255;

// The whole text must be the number: from_chars stops at the first foreign character, so "12x"
// fails the `end` test, and a value too large for the type sets `error`. A leading minus passes
// for signed types only.
template <typename Number>
std::optional<Number> number(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  // The loop variable is unsigned because isalnum is undefined for negative values, which a plain
  // char may hold for bytes from 0x80 up.
  for (unsigned char c : text)
    if (!(std::isalnum(c) ||
          std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos))
      return false;
  return true;
}

// %XX escapes decoded once; none for a broken escape or an escaped NUL.
std::optional<std::string> percentDecoded(const std::string& text) {
  // GLib allocates the result, so it is released with g_free. Decoding happens once: "%2541"
  // becomes "%41", not "A".
  const std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(text.c_str(), nullptr),
                                                         g_free);
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

// Exactly one slash can pass, since a second would fall into the right-hand part, where isToken
// refuses it. Parameters such as "; charset=utf-8" are refused too, for the semicolon.
bool isMimeType(std::string_view text) {
  const auto slash = text.find('/');
  return text.size() <= kMaxMime && slash != std::string_view::npos && isToken(text.substr(0, slash)) &&
         isToken(text.substr(slash + 1));
}

}  // namespace

// Accepts well-formed UTF-8 without control characters, so line breaks and tabs are refused as
// well. Empty text passes; callers that need a value test for that themselves.
bool isPlainText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    int extra = 0;
    std::uint32_t point = c;
    // The leading bits of the first byte tell how many bytes follow, and the remaining bits start
    // the code point. A byte that can only continue a character is refused in this place.
    if (c < 0x80)
      extra = 0;
    else if ((c & 0xe0) == 0xc0)
      extra = 1, point = c & 0x1f;
    else if ((c & 0xf0) == 0xe0)
      extra = 2, point = c & 0x0f;
    else if ((c & 0xf8) == 0xf0)
      extra = 3, point = c & 0x07;
    else
      return false;
    // Keeps the loop below from reading past the end: a first byte that needs one more, standing
    // last in the text, gives i + 1 == size and is refused.
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) return false;
    // Each following byte must begin with the bits 10 and adds six bits. For C3 A9 the point
    // starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates, beyond Unicode, and the C1 controls.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the number of following bytes and holds the smallest point that needs
    // that many. C0 AF decodes to 0x2F, below 0x80, so this second spelling of "/" is refused.
    if (point < kLeast[extra] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff ||
        (point >= 0x80 && point <= 0x9f))
      return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::variant<ChunkHeaders, std::string> readChunkHeaders(const HeaderValues& values) {
  ChunkHeaders out;
  std::string problem;
  // One value or none; a header sent twice cannot be trusted either way.
  auto single = [&](const char* name, bool required) -> std::optional<std::string> {
    // `values` returns every value sent under the name, which is how a repeat is noticed. A
    // problem is stored in the outer `problem`, and a later one replaces it.
    const std::vector<std::string> all = values(name);
    if (all.size() > 1)
      problem = std::string(name) + " указан дважды";
    else if (all.empty() && required)
      problem = std::string("Нет заголовка ") + name;
    return all.size() == 1 ? std::optional<std::string>(all.front()) : std::nullopt;
  };

  const std::optional<std::string> total = single("X-Total", true);
  const std::optional<std::string> offset = single("X-Offset", true);
  const std::optional<std::string> name = single("X-Name", false);
  const std::optional<std::string> mime = single("X-Mime", false);
  const std::optional<std::string> taken = single("X-Taken", false);
  const std::optional<std::string> takenOffset = single("X-Taken-Offset", false);
  const std::optional<std::string> device = single("X-Device", false);
  // Must come before the values are used: with no problem noted, total and offset are sure to be
  // present, and they are dereferenced without another test.
  if (!problem.empty()) return problem;

  const auto totalNumber = number<std::uint64_t>(*total);
  // A total of 0 is refused, so an empty file cannot be announced.
  if (!totalNumber || *totalNumber == 0 || *totalNumber > kMaxTotal) return std::string("Неверный X-Total");
  out.total = *totalNumber;

  const auto offsetNumber = number<std::uint64_t>(*offset);
  // The offset may equal the total but not pass it: with a total of 1000, 1000 is accepted and
  // 1001 is not. Whether the body fits in what remains is not checked here.
  if (!offsetNumber || *offsetNumber > out.total) return std::string("Неверный X-Offset");
  out.offset = *offsetNumber;

  if (name) {
    std::optional<std::string> decoded = percentDecoded(*name);
    // Both checks look at the decoded name: "%D0%9F" counts as two bytes, not six, and an escaped
    // line break is found.
    if (!decoded || decoded->size() > kMaxName || !isPlainText(*decoded))
      return std::string("Неверный X-Name");
    out.name = std::move(*decoded);
  }

  out.mime = mime.value_or("application/octet-stream");
  if (!isMimeType(out.mime)) return std::string("Неверный X-Mime");

  if (taken) {
    const auto takenNumber = number<std::int64_t>(*taken);
    if (!takenNumber) return std::string("Неверный X-Taken");
    out.taken = *takenNumber;
  }

  // Without the header the field stays empty, which differs from 0, the offset of UTC itself. A
  // value of 180 means UTC+3.
  if (takenOffset) {
    // UTC-12:00 to UTC+14:00 are the zones in use; 16 hours either way leaves room and no more.
    const auto minutes = number<int>(*takenOffset);
    if (!minutes || *minutes < -16 * 60 || *minutes > 16 * 60) return std::string("Неверный X-Taken-Offset");
    out.takenOffset = *minutes;
  }

  if (device) {
    // Unlike the name, the device is taken as sent, without percent decoding.
    if (device->size() > kMaxDevice || !isPlainText(*device)) return std::string("Неверный X-Device");
    out.device = *device;
  }
  return out;
}

}  // namespace lumisafe::server
