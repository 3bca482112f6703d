/*
 * Reads the paging parameters of a listing request and writes the cursor for the next page. A
 * cursor is the time taken, a dot and the content hash, and readCursor accepts what cursorText
 * produces.
 */
#include "server/listing_request.hpp"

#include "common/content_hash.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace lumisafe::server {
namespace {

constexpr int kDefaultLimit = 100;
constexpr int kMostLimit = 1000;

}  // namespace

std::string cursorText(const PhotoCursor& cursor) { return std::to_string(cursor.taken) + "." + cursor.sha; }

std::optional<PhotoCursor> readCursor(std::string_view text) {
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  PhotoCursor cursor;
  const std::string_view taken = text.substr(0, dot);
  auto [end, error] = std::from_chars(taken.data(), taken.data() + taken.size(), cursor.taken);
  // The number must fill the whole part before the dot: "12x" stops early and is refused.
  if (taken.empty() || error != std::errc() || end != taken.data() + taken.size()) return std::nullopt;
  cursor.sha = std::string(text.substr(dot + 1));
  if (!isContentHash(cursor.sha)) return std::nullopt;
  return cursor;
}

std::optional<int> readLimit(const std::optional<std::string>& text) {
  if (!text) return kDefaultLimit;
  std::int64_t limit = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
  if (text->empty() || error != std::errc() || end != text->data() + text->size() || limit < 1) return std::nullopt;
  // Too large a limit is lowered, not refused: 5000 gives 1000, while 0 is an error.
  return static_cast<int>(std::min<std::int64_t>(limit, kMostLimit));
}

}  // namespace lumisafe::server
