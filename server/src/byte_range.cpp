/*
 * Reads a Range header asking for one stretch of a body of `size` bytes. A header in another form
 * gives the default ByteRange, a readable one that lies outside the body gives Unsatisfiable, and
 * otherwise the result is a Part whose first and last positions are both included.
 */
#include "server/byte_range.hpp"

#include <charconv>
#include <optional>

namespace lumisafe::server {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so "12x" is caught by comparing
  // `end`; a number too large for 64 bits is caught by `error`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

ByteRange readByteRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  header = trimmed(header);
  if (header.substr(0, kUnit.size()) != kUnit) return {};
  const std::string_view spec = trimmed(header.substr(kUnit.size()));
  const auto dash = spec.find('-');
  // A list of several ranges is not served in parts; it gets the default result.
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const std::string_view from = trimmed(spec.substr(0, dash)), to = trimmed(spec.substr(dash + 1));

  if (from.empty()) {  // the last n bytes
    const auto count = number(to);
    if (!count) return {};
    if (*count == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    // With a size of 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole
    // body, 0 to 999. Without the cut the subtraction would wrap around.
    const std::uint64_t take = *count < size ? *count : size;
    return {ByteRange::Kind::Part, size - take, size - 1};
  }
  const auto first = number(from);
  if (!first) return {};
  // An empty body has no last byte, and 0 - 1 would wrap; the test against `size` below then makes
  // it Unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto end = number(to);
    if (!end || *end < *first) return {};
    // An end past the body is cut, not refused: "bytes=900-5000" of 1000 bytes gives 900 to 999.
    if (*end < last) last = *end;
  }
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  return {ByteRange::Kind::Part, *first, last};
}

}  // namespace lumisafe::server
