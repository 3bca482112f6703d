// The listing's "cursor" and "limit" parameters, each the whole input.

#include "fuzz_check.hpp"
#include "server/listing_request.hpp"

using lumisafe::fuzz::require;
using namespace lumisafe::server;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = lumisafe::fuzz::text(data, size);
  if (const std::optional<PhotoCursor> cursor = readCursor(input)) {
    // The next page's cursor is made by cursorText: it must read back as the same place.
    const std::optional<PhotoCursor> again = readCursor(cursorText(*cursor));
    require(again && again->taken == cursor->taken && again->sha == cursor->sha,
            "a cursor does not read back");
  }
  if (const std::optional<int> limit = readLimit(std::string(input)))
    require(*limit >= 1 && *limit <= 1000, "a page size out of bounds");
  return 0;
}
