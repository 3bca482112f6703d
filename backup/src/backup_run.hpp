#pragma once

#include "backup/photo_sync.hpp"

namespace lumisafe {

// What a run and the backup of each of its assets share.

// A hub that stopped answering costs the whole time-out per request; after this many assets in a row got no
// answer at all, the rest of the run would only wait the same way.
constexpr int kUnansweredBeforeGivingUp = 2;

struct PhotoSync::RunContext {
  std::shared_ptr<HubClient> client;
  BackupOwner owner;
  int unanswered = 0;  // assets in a row whose upload got no answer from the hub
};

// The resource a run sends of an asset: the first of the first usable pair of types, in the library's order;
// none when the asset has none.
const AssetResource* chooseResource(const Asset& asset);

}  // namespace lumisafe
