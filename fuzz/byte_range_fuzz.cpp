// The "Range" header of a GET of an original: the first line is the file's size, the rest the header.

#include "fuzz_check.hpp"
#include "server/byte_range.hpp"

#include <charconv>
#include <cstdint>

using lumisafe::fuzz::require;
using lumisafe::server::ByteRange;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = lumisafe::fuzz::text(data, size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::uint64_t fileSize = 0;
  const auto [end, error] = std::from_chars(input.data(), input.data() + newline, fileSize);
  if (error != std::errc() || end != input.data() + newline) return 0;

  const ByteRange range = lumisafe::server::readByteRange(input.substr(newline + 1), fileSize);
  if (range.kind == ByteRange::Kind::Part) {
    // The reply's Content-Range and Content-Length are made from these: they must lie within the file.
    require(range.first <= range.last, "a part's first byte comes after its last");
    require(range.last < fileSize, "a part ends past the file");
  }
  return 0;
}
