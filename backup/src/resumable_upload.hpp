#pragma once

#include "backup/transfer_meter.hpp"
#include "hub/hub_client.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

struct UploadRequest {
  std::filesystem::path file;
  std::string sha;  // names the file on the hub
  std::string name;
  std::string mime;
  std::int64_t taken = 0;  // milliseconds since 1970, 0 without a date
  std::string device;
  int descriptor = -1;  // the file already open, read instead of opening `file`; the caller keeps it open
  std::optional<int> takenOffset;  // the zone of `taken`, in minutes east of UTC, when the file says it
};

// How an upload ended. Only `sent` means the hub holds the whole file.
enum class UploadOutcome {
  sent,
  cancelled,     // stopped before a chunk
  unreadable,    // the file could not be read here
  refused,       // the hub answered, but not as the protocol has it
  outOfSpace,    // 507
  noConnection,  // no answer at all (status 0)
};

struct UploadResult {
  UploadOutcome outcome = UploadOutcome::unreadable;
  explicit operator bool() const { return outcome == UploadOutcome::sent; }
  bool operator==(UploadOutcome other) const { return outcome == other; }
};

// The hub's answer to the probe for a file ("GET /v1/photos/SHA/upload"), as read: `failure` is `sent` when
// the answer was one the protocol has.
struct UploadProbe {
  UploadOutcome failure = UploadOutcome::sent;
  bool exists = false;
  std::optional<std::int64_t> offset;  // a non-negative integer
};
UploadProbe readUploadProbe(int status, std::string_view body);

// Puts one file on the hub: asks what the hub holds for its hash, then sends the rest in chunks of 4 MiB,
// each read by seeking to its offset. `cancelled` is looked at before every chunk; `outOfSpace` runs when the
// hub answers 507; `sent`, when given, gets the size of every chunk the hub accepted; `meter`, when given,
// follows every request and the bytes the hub accepted.
//
// A last chunk answered 201 means the hub has checked and kept the whole file. Any other success answer is
// confirmed by a second probe that must say "exists": a proxy that answers 200 to everything would otherwise
// have every file recorded as backed up.
UploadResult uploadFile(const UploadRequest& request, const HubClient& client,
                        const std::atomic<bool>& cancelled, const std::function<void()>& outOfSpace,
                        const std::function<void(std::int64_t)>& sent = {}, TransferMeter* meter = nullptr);

// The thumbnail goes up in one request; its answer does not matter.
void uploadThumbnail(const HubClient& client, const std::string& sha, const std::string& jpeg,
                     TransferMeter* meter = nullptr);

}  // namespace lumisafe
