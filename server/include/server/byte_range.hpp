#pragma once

#include <cstdint>
#include <string_view>

namespace lumisafe::server {

// What a "Range" header asks of a file of `size` bytes.
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;  // for Part: the first and last byte, inclusive
  std::uint64_t last = 0;
};

// One range of bytes ("bytes=a-b", "bytes=a-", "bytes=-n"), cut to the file. A header this does not
// understand, or a list of several ranges, asks for the whole file, which HTTP allows a server to send
// instead. A range that starts past the end cannot be satisfied.
ByteRange readByteRange(std::string_view header, std::uint64_t size);

}  // namespace lumisafe::server
