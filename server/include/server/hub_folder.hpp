#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe::server {

// How the hub is reached and what it allows; kept in the data folder's "settings.json".
struct HubSettings {
  std::string address = "127.0.0.1";  // where to listen
  int port = 8443;                    // 0: any free port, chosen at each start
  std::string host;                   // the name clients use; empty: the address, or this machine's name
  std::uint64_t quota = 0;            // bytes per account; 0: no limit
  std::string certificate;            // PEM files of the operator's identity; empty: the hub's own
  std::string key;
  // What one client may hold before its request is under way (see ConnectionLimits).
  int connectionsPerAddress = 8;
  int handshakeSeconds = 5;
  int headerSeconds = 5;
  std::size_t mostHeaders = 100;
  std::size_t mostHeaderBytes = 64u << 10;
  // The records' database: empty for the folder's own SQLite file, or a "postgresql://" URL that several
  // hubs sharing this folder's store may use; and how many connections one hub keeps to it.
  std::string database;
  int databaseConnections = 8;
};

// The hub's data folder:
//   settings.json          the settings above
//   hub.db                 accounts, invitations, sessions, the photo index and thumbnails (SQLite, WAL)
//   objects/ab/<hash>      stored files, named by content
//   uploads/<account>/     files being uploaded
//   tls/                   the hub's own certificate and key, made on first use
//   hub.json               what a client needs: "url" and "fingerprint"
class HubFolder {
 public:
  // Opens the folder, making what is missing (the folder, its settings and the hub's own certificate).
  // On failure, `problem` says what went wrong in words for the operator.
  static std::optional<HubFolder> prepare(const std::filesystem::path& root, std::string& problem);
  // Opens a folder that `prepare` made before; a mistyped path is refused rather than made into a new,
  // empty hub.
  static std::optional<HubFolder> open(const std::filesystem::path& root, std::string& problem);

  const std::filesystem::path& root() const { return root_; }
  const HubSettings& settings() const { return settings_; }
  bool save(const HubSettings& settings);

  std::filesystem::path database() const { return root_ / "hub.db"; }
  std::filesystem::path objects() const { return root_ / "objects"; }
  std::filesystem::path uploads() const { return root_ / "uploads"; }
  std::filesystem::path clientConfig() const { return root_ / "hub.json"; }
  std::filesystem::path certificateFile(const HubSettings& settings) const;
  std::filesystem::path keyFile(const HubSettings& settings) const;

  // The name clients reach the hub by: the settings' host; else, for a hub listening on every address,
  // this machine's address on the local network (its name when it has none); else the listening address.
  std::string host(const HubSettings& settings) const;
  // The address clients use for these settings and this port, e.g. "https://127.0.0.1:8443".
  std::string url(const HubSettings& settings, int port) const;
  // Writes hub.json; returns its text. An empty fingerprint tells clients to verify the certificate the
  // ordinary way, against the authorities their system trusts.
  std::optional<std::string> writeClientConfig(const std::string& url, const std::string& fingerprint) const;

 private:
  explicit HubFolder(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
  HubSettings settings_;
};

// Makes the hub's own certificate for these settings when it uses its own and has none yet.
bool ensureIdentity(const HubFolder& folder, const HubSettings& settings, std::string& problem);

}  // namespace lumisafe::server
