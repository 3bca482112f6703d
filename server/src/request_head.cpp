#include "request_head.hpp"

namespace lumisafe::server {
namespace {

constexpr std::size_t kMostRequestLine = 8192 + 2;  // the library's longest request target, and CRLF

bool isSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

HeadScan scanHead(std::string_view bytes, const ConnectionLimits& limits) {
  const std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string_view::npos)
    return {bytes.size() > kMostRequestLine ? HeadScan::Kind::LineTooLong : HeadScan::Kind::Incomplete, 0};
  if (lineEnd + 1 > kMostRequestLine) return {HeadScan::Kind::LineTooLong, 0};
  const std::size_t headersStart = lineEnd + 1;
  std::size_t count = 0;
  for (std::size_t at = headersStart;;) {
    const std::size_t end = bytes.find('\n', at);
    const std::size_t reached = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end != std::string_view::npos && end == at + 1 && bytes[at] == '\r')
      return {HeadScan::Kind::Complete, reached};
    if (reached - headersStart > limits.mostHeaderBytes) return {HeadScan::Kind::TooManyHeaders, 0};
    if (end == std::string_view::npos) return {HeadScan::Kind::Incomplete, 0};
    if (++count > limits.mostHeaders) return {HeadScan::Kind::TooManyHeaders, 0};
    at = reached;
  }
}

std::vector<std::pair<std::string, std::string>> headerFields(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t start = at + 1;
    at = head.find('\n', start);
    if (at == std::string_view::npos) break;
    if (at == start || head[at - 1] != '\r') continue;  // not CRLF: the library skips the line
    std::string_view line = head.substr(start, at - 1 - start);
    if (line.empty()) break;
    while (!line.empty() && isSpaceOrTab(line.back())) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && isSpaceOrTab(line[value])) ++value;
    if (value == line.size()) continue;
    fields.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(value)));
  }
  return fields;
}

}  // namespace lumisafe::server
