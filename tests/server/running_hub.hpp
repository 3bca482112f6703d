#pragma once

#include "hub/hub_client.hpp"
#include "server/hub_folder.hpp"
#include "server/hub_server.hpp"
#include "support/sandbox.hpp"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumisafe::testing {

// A real hub in the test process: its own data folder, its own certificate, a free port on 127.0.0.1,
// cheap password hashing, a clock the test moves, and a disk whose free space the test can set.
class RunningHub {
 public:
  explicit RunningHub(const std::function<void(server::HubOptions&)>& adjust = {});
  ~RunningHub();

  // Stops the hub and starts it again on the same folder and port, as after a restart; `whileStopped`
  // runs in between (to change its folder).
  void restart(const std::function<void()>& whileStopped = {});

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::string& fingerprint() const { return fingerprint_; }
  const std::filesystem::path& folder() const { return sandbox_.path(); }
  server::HubFolder& hubFolder() { return *folder_; }

  void advance(std::int64_t ms) { now_ += ms; }
  std::int64_t now() const { return now_; }
  void setFreeSpace(std::optional<std::uint64_t> bytes);

  // A client pinned to this hub's certificate.
  std::shared_ptr<HubClient> client(const std::string& token = {}) const;
  // A fresh invitation code, valid for `days`.
  std::string invite(int days = 7) const;
  // Registers `login` with a fresh invitation; returns the token.
  std::string signUp(const std::string& login, const std::string& password = "пароль") const;

  // An HTTP client that shows answer headers; it does not check the certificate (the pinned client does).
  std::unique_ptr<httplib::SSLClient> plain() const;

  // Files under the data folder, relative names, to see what was stored.
  std::vector<std::string> filesUnder(const std::string& sub) const;

 private:
  void startServer();

  Sandbox sandbox_;
  std::optional<server::HubFolder> folder_;
  std::string fingerprint_;
  server::HubOptions options_;
  std::unique_ptr<server::HubServer> server_;
  int port_ = 0;
  std::atomic<std::int64_t> now_{1'700'000'000'000};
  std::shared_ptr<std::atomic<std::int64_t>> free_ = std::make_shared<std::atomic<std::int64_t>>(-1);
};

// One chunk request as the backup client sends it.
struct Chunk {
  std::string total;
  std::string offset;
  std::string body;
  std::string name = "IMG_0001%2Ejpg";
  std::string mime = "image/jpeg";
  std::string taken = "1700000000000";
  std::string device = "Ноутбук";
  std::string takenOffset;  // X-Taken-Offset, minutes east of UTC; empty: not sent, as older clients do
};
DataAnswer sendChunk(const HubClient& client, const std::string& sha, const Chunk& chunk);

// Uploads `bytes` in chunks of `chunkSize`, following the hub's 409 offsets; returns the last status.
int uploadWhole(const HubClient& client, const std::string& bytes, std::size_t chunkSize = 4u << 20,
                const std::string& taken = "1700000000000", const std::string& name = "IMG_0001%2Ejpg",
                const std::string& takenOffset = "");

std::string sha256Of(const std::string& bytes);
// Deterministic bytes of a given size, different for each seed.
std::string sampleBytes(std::size_t size, unsigned seed);

}  // namespace lumisafe::testing
