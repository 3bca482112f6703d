#pragma once

#include <filesystem>
#include <string>

namespace lumisafe::server {

// Whether the leaf (the first certificate of the PEM file) names `host`, a DNS name or an IP address, among
// its subject alternative names.
bool certificateCovers(const std::filesystem::path& certificate, const std::string& host);

// Whether a client doing ordinary verification accepts this chain for `host`: the leaf and the
// intermediates after it in the file lead to an authority of the system's trust store (OpenSSL's default
// paths, which SSL_CERT_FILE and SSL_CERT_DIR override), and the leaf names the host.
bool systemTrusts(const std::filesystem::path& certificate, const std::string& host);

}  // namespace lumisafe::server
