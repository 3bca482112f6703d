#pragma once

#include "backup/photo_sync.hpp"
#include "source_file.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace lumisafe {

// What a run and the backup of each of its assets share.

// A hub that stopped answering costs the whole time-out per request; after this many assets in a row got no
// answer at all, the rest of the run would only wait the same way.
constexpr int kUnansweredBeforeGivingUp = 2;

// The next asset's file, hashed on a thread of its own while the current one goes up: the hash names the
// file in the upload's first request, so without this every file would wait for its own hash.
struct HashedAhead {
  std::string localIdentifier;
  std::future<OpenedSource> source;
};

struct PhotoSync::RunContext {
  std::shared_ptr<HubClient> client;
  BackupOwner owner;
  int unanswered = 0;  // assets in a row whose upload got no answer from the hub
  std::optional<HashedAhead> ahead;     // started for an asset still to come
  std::optional<HashedAhead> prepared;  // the one for the asset being backed up, if it was started
  // Ends a hash ahead that is no longer wanted; shared with its thread.
  std::shared_ptr<std::atomic<bool>> stopAhead = std::make_shared<std::atomic<bool>>(false);
};

// Starts hashing the asset's file ahead of its turn; none when the library has no file of its own for it.
std::optional<HashedAhead> hashAhead(const std::shared_ptr<PhotoLibrary>& library, const Asset& asset,
                                     const std::shared_ptr<std::atomic<bool>>& stop);

// The resource a run sends of an asset: the first of the first usable pair of types, in the library's order;
// none when the asset has none.
const AssetResource* chooseResource(const Asset& asset);

}  // namespace lumisafe
