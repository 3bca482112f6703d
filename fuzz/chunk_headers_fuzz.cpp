// The "X-" headers of an upload chunk, given as a header block: one "Name: value" a line, as a request
// carries them (a name may come more than once; names compare without regard to case).

#include "fuzz_check.hpp"
#include "server/chunk_headers.hpp"

#include <strings.h>

#include <algorithm>

#include <utility>
#include <vector>

using lumisafe::fuzz::require;
using namespace lumisafe::server;

namespace {

std::vector<std::pair<std::string, std::string>> headerLines(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> headers;
  while (!block.empty()) {
    const auto end = std::min(block.find('\n'), block.size());
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(std::min(end + 1, block.size()));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto headers = headerLines(lumisafe::fuzz::text(data, size));
  const auto result = readChunkHeaders([&headers](const char* name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name) == 0) values.push_back(value);
    return values;
  });
  if (const auto* problem = std::get_if<std::string>(&result)) {
    require(!problem->empty(), "a refused chunk without a reason");
    return 0;
  }
  // What is stored and later shown: a place inside the file, and names fit to show.
  const ChunkHeaders& chunk = std::get<ChunkHeaders>(result);
  require(chunk.total > 0 && chunk.offset <= chunk.total, "an offset beyond the file");
  require(isPlainText(chunk.name) && isPlainText(chunk.device), "a name or device that is not plain text");
  require(!chunk.mime.empty(), "no media type");
  return 0;
}
