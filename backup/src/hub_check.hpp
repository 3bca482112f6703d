#pragma once

#include "hub/hub_client.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace lumisafe {

// What a walk through the hub's listing found of the content hashes asked about.
struct HubHoldings {
  enum class Outcome {
    listed,      // the listing was read whole: `missing` holds what the hub lacks
    notOffered,  // the hub has no listing (an older hub answers 404): nothing is known
    failed,      // the listing could not be read whole; `error` says why
  };
  Outcome outcome = Outcome::failed;
  std::unordered_set<std::string> missing;
  std::string error;
};

// Walks the hub's listing of originals page by page, as a restore does, and answers which of `wanted` it does
// not hold. Memory stays that of `wanted` and one page, however large the hub's library. `cancelled` is
// looked at between pages; a stop counts as a failure.
HubHoldings findMissing(const HubClient& hub, std::unordered_set<std::string> wanted,
                        const std::atomic<bool>& cancelled);

// When the hub was last checked, in a small file of its own beside the store: milliseconds since 1970, 0 when
// never or unknown.
double loadHubCheckedAt(const std::filesystem::path& file);
void saveHubCheckedAt(const std::filesystem::path& file, double at);

}  // namespace lumisafe
