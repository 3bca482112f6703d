#pragma once

#include "hub/hub_client.hpp"
#include "restore_listing.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lumisafe {

struct DownloadOutcome {
  enum class Kind {
    Done,       // the partial file holds the whole original, its hash checked and flushed to disk
    Failed,     // this item only; `reason` says why
    Stopped,    // asked to stop; what came stays in the partial file
    RunFailed,  // the whole run must end; `reason` is its message
  };
  Kind kind = Kind::Failed;
  std::string reason;
};

struct DownloadRequest {
  const HubClient& hub;
  const RestoreItem& item;
  std::filesystem::path part;                  // the partial file, continued from its length
  std::size_t piece = 4u << 20;                // bytes per Range request
  std::function<bool()> stopping;              // asked between pieces and while one comes; true cuts it
  std::function<void(std::int64_t)> received;  // after each piece is on disk, with its size
};

// Brings one original into its partial file in pieces, resuming from what the file holds. Memory stays at
// one piece (or one whole answer of a hub that ignores Range, within the transport's cap).
DownloadOutcome downloadOriginal(const DownloadRequest& request);

// The run's message for a file-system error, or empty when the error concerns only one item.
std::string runMessageFor(int error);

}  // namespace lumisafe
