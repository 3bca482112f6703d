// A page of the hub's photo listing, as a restore reads it: the whole input is the answer's body.

#include "common/content_hash.hpp"
#include "fuzz_check.hpp"
#include "restore_listing.hpp"

using lumisafe::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::optional<lumisafe::ListingPage> page =
      lumisafe::readListingPage(lumisafe::fuzz::text(data, size));
  if (!page) return 0;
  // Only items with a content hash and a size are ever fetched: the hash names the request and checks the
  // file.
  for (const lumisafe::RestoreItem& item : page->items) {
    require(lumisafe::isContentHash(item.sha), "an item without a content hash");
    require(item.size >= 0, "an item with a negative size");
  }
  require(page->items.size() + page->unreadable.size() <= size, "more entries than the answer could hold");
  return 0;
}
