#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::server {

// Makes the hub's own certificate: a self-signed EC P-256 leaf valid for ten years, for the given host
// names and addresses besides 127.0.0.1, ::1 and localhost. Clients pin its fingerprint, so no authority
// needs to vouch for it. The key is written readable by its owner only.
bool makeSelfSigned(const std::filesystem::path& certificate, const std::filesystem::path& key,
                    const std::vector<std::string>& names);

// SHA-256 of the DER form of the first certificate in a PEM file (the leaf), as lower-case hex: the
// fingerprint a client pins.
std::optional<std::string> leafFingerprint(const std::filesystem::path& certificate);

}  // namespace lumisafe::server
