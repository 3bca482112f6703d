/*
 * Measures a request's head in a buffer that may still be growing: the request line against a
 * fixed cap, then the header lines one by one up to a bare CRLF. Nothing is kept between calls, so
 * each one scans again from the first byte.
 */
#include "request_head.hpp"

namespace lumisafe::server {
namespace {

constexpr std::size_t kMostRequestLine = 8192 + 2;  // the longest request line taken, and CRLF

}  // namespace

HeadScan scanHead(std::string_view bytes, const ConnectionLimits& limits) {
  const std::size_t lineEnd = bytes.find('\n');
  // 8194 bytes with no line end are still Incomplete, 8195 are refused.
  if (lineEnd == std::string_view::npos)
    return {bytes.size() > kMostRequestLine ? HeadScan::Kind::LineTooLong : HeadScan::Kind::Incomplete, 0};
  if (lineEnd + 1 > kMostRequestLine) return {HeadScan::Kind::LineTooLong, 0};
  const std::size_t headersStart = lineEnd + 1;
  std::size_t count = 0;
  for (std::size_t at = headersStart;;) {
    const std::size_t end = bytes.find('\n', at);
    const std::size_t reached = end == std::string_view::npos ? bytes.size() : end + 1;
    // Tested before the limits, so the blank line counts towards neither.
    if (end != std::string_view::npos && end == at + 1 && bytes[at] == '\r')
      return {HeadScan::Kind::Complete, reached};
    // An unfinished last line counts with the bytes it has so far, so a header that never ends is
    // refused too.
    if (reached - headersStart > limits.mostHeaderBytes) return {HeadScan::Kind::TooManyHeaders, 0};
    if (end == std::string_view::npos) return {HeadScan::Kind::Incomplete, 0};
    if (++count > limits.mostHeaders) return {HeadScan::Kind::TooManyHeaders, 0};
    at = reached;
  }
}

}  // namespace lumisafe::server
