#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

enum class Removal { Done, NoAccount, NoPhoto, Failed };

struct RemovalResult {
  Removal outcome = Removal::Failed;
  std::int64_t photos = 0;    // rows of the photo index removed
  std::int64_t objects = 0;   // stored files removed: those no other account holds
  std::int64_t sessions = 0;  // sessions ended
};

// The operator's removals (Storage::removeAccount, removePhotoOf, endSessions) are safe beside a running
// hub. One file is stored once for every account that holds its content, so a file goes only with the
// last row that names it. Files are removed inside the write transaction: a running hub stores a new
// upload inside one too, so it cannot count on a file in the moment between the check and the removal.

}  // namespace lumisafe::server
