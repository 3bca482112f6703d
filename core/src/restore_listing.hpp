#pragma once

#include "hub/hub_client.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

// One original as the hub lists it.
struct RestoreItem {
  std::string sha;
  std::string name;        // as the hub keeps it; not yet safe as a file name
  std::int64_t taken = 0;  // ms since 1970 UTC; 0 when the hub has no date
  std::int64_t size = 0;
  std::optional<int> takenOffset;  // the zone it was taken in, minutes east of UTC; none when unknown
};

struct RestoreListing {
  std::vector<RestoreItem> items;
  std::vector<std::string> unreadable;  // names of entries without a usable hash or size
  std::string error;                    // the run's message when the listing could not be read whole
};

// One page of the listing as the hub wrote it: its usable items in order, the names of the entries without a
// usable hash or size, and the cursor of the next page (empty on the last).
struct ListingPage {
  std::vector<RestoreItem> items;
  std::vector<std::string> unreadable;
  std::string next;
};

// None when the body is no page (not a JSON object with an "items" array).
std::optional<ListingPage> readListingPage(std::string_view body);

// Walks the hub's listing page by page, following "next". `stopping` is asked between pages and while one
// comes.
RestoreListing listLibrary(const HubClient& hub, const std::function<bool()>& stopping);

}  // namespace lumisafe
