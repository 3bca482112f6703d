#pragma once

#include "hub/hub_client.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lumisafe {

struct UploadRequest {
  std::filesystem::path file;
  std::string sha;  // names the file on the hub
  std::string name;
  std::string mime;
  std::int64_t taken = 0;  // milliseconds since 1970, 0 without a date
  std::string device;
};

// Puts one file on the hub: asks what the hub holds for its hash, then sends the rest in chunks of 4 MiB,
// each read by seeking to its offset. True when the hub holds the whole file. `cancelled` is looked at before
// every chunk; `outOfSpace` runs when the hub answers 507; `sent`, when given, gets the size of every chunk
// the hub accepted.
bool uploadFile(const UploadRequest& request, const HubClient& client, const std::atomic<bool>& cancelled,
                const std::function<void()>& outOfSpace, const std::function<void(std::int64_t)>& sent = {});

// The thumbnail goes up in one request; its answer does not matter.
void uploadThumbnail(const HubClient& client, const std::string& sha, const std::string& jpeg);

}  // namespace lumisafe
