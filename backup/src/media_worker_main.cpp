// lumisafe-media: decodes library files for the programs beside it, in a process apart from theirs, so that a
// decoder that crashes or hangs on one file costs that file its thumbnail or date and nothing else. Those
// programs start it with its channel on descriptor 3 and the memory it may use, in bytes, as its argument.

#include "media_worker.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  std::uint64_t memory = 0;
  const std::string_view given = argc == 2 ? argv[1] : "";
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), memory);
  if (given.empty() || error != std::errc() || end != given.data() + given.size()) {
    std::fprintf(stderr, "lumisafe-media is started by Lumisafe's programs, not by hand\n");
    return 2;
  }
  return lumisafe::serveMediaRequests(3, memory);
}
