/*
 * Starts a real hub server on a temporary folder for the tests and gives them ways to reach it.
 * The constructor prepares folder, certificate and options, then `startServer` launches the hub;
 * `restart` goes through the same function with the stored options. Clients take their address and
 * certificate fingerprint from this object, while `invite` opens the hub's database directly. The
 * clock and free-space figures are atomics that the hub reads through callbacks, so a test can
 * change them while it runs. `sendChunk` and `uploadWhole` drive the upload protocol on top of
 * these clients.
 */
#include "running_hub.hpp"

#include "common/json.hpp"
#include "hub/crypto.hpp"
#include "common/content_hash.hpp"
#include "server/invitations.hpp"
#include "server/storage.hpp"
#include "server/tls_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace lumisafe::testing {

RunningHub::RunningHub(const std::function<void(server::HubOptions&)>& adjust) {
  std::string problem;
  folder_ = server::HubFolder::prepare(sandbox_.path(), problem);
  if (!folder_ || !server::ensureIdentity(*folder_, folder_->settings(), problem))
    throw std::runtime_error("hub folder: " + problem);
  fingerprint_ = server::leafFingerprint(folder_->certificateFile(folder_->settings())).value_or("");

  options_ = server::optionsFor(*folder_, folder_->settings());
  // Port 0 asks the system for any free port; `startServer` then writes the real one back into the
  // options.
  options_.port = 0;
  options_.threads = 8;
  options_.keepAliveSeconds = 1;      // stopping waits for idle connections
  options_.passwordCost = {1, 8192};  // the least libsodium allows: tests do not need slow hashing
  options_.clock = [this] { return now_.load(); };
  // Captures the shared counter rather than `this`; any negative value stands for "no figure" and
  // becomes nullopt.
  options_.space.freeSpace = [free = free_]() -> std::optional<std::uint64_t> {
    const std::int64_t bytes = free->load();
    if (bytes < 0) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
  };
  // Runs after the defaults and before the start, so a test can override anything set above.
  if (adjust) adjust(options_);
  startServer();
}

// The server reads the clock and the free space of this object: it stops first.
RunningHub::~RunningHub() {
  server_.reset();
}

void RunningHub::startServer() {
  std::string problem;
  server_ = server::HubServer::start(options_, problem);
  if (!server_) throw std::runtime_error("hub start: " + problem);
  port_ = server_->port();
  // Keeps the assigned port for the next start, so URLs and clients made before a restart still
  // work.
  options_.port = port_;
}

void RunningHub::restart(const std::function<void()>& whileStopped) {
  server_.reset();
  if (whileStopped) whileStopped();
  startServer();
}

void RunningHub::setFreeSpace(std::optional<std::uint64_t> bytes) {
  free_->store(bytes ? static_cast<std::int64_t>(*bytes) : -1);
}

std::shared_ptr<HubClient> RunningHub::client(const std::string& token) const {
  return std::make_shared<HubClient>(url(), fingerprint_, token);
}

std::string RunningHub::invite(int days) const {
  std::string problem;
  const std::unique_ptr<server::Storage> db = server::openStorage(folder_->root(), options_.storage, problem);
  if (!db) throw std::runtime_error("database: " + problem);
  const server::Invitations invitations(*db, [this] { return now_.load(); });
  // Widened before multiplying: 25 days is 2,160,000,000 ms, already more than a 32-bit int holds.
  return invitations.create(static_cast<std::int64_t>(days) * 24 * 3600 * 1000).value().code;
}

std::string RunningHub::signUp(const std::string& login, const std::string& password) const {
  return client()->registerAccount(login, password, invite(), "тест").token;
}

std::unique_ptr<httplib::SSLClient> RunningHub::plain() const {
  auto http = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
  http->enable_server_certificate_verification(false);
  return http;
}

std::vector<std::string> RunningHub::filesUnder(const std::string& sub) const {
  std::vector<std::string> out;
  std::error_code error;
  const std::filesystem::path root = sandbox_.path() / sub;
  // With the error-code overloads a missing folder yields the end iterator, so the result is an
  // empty list rather than an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

DataAnswer sendChunk(const HubClient& client, const std::string& sha, const Chunk& chunk) {
  HeaderMap headers = {{"X-Total", chunk.total},
                       {"X-Offset", chunk.offset},
                       {"X-Name", chunk.name},
                       {"X-Mime", chunk.mime},
                       {"X-Taken", chunk.taken},
                       {"X-Device", chunk.device},
                       {"Content-Type", "application/octet-stream"}};
  if (!chunk.takenOffset.empty()) headers.emplace("X-Taken-Offset", chunk.takenOffset);
  return client.data("PUT", "/v1/photos/" + sha, headers, chunk.body);
}

// Sending 300,000 bytes in chunks of 131,072 takes requests at 0, 131,072 and 262,144, the last
// one cut to 37,856 bytes by `substr`. Empty input sends nothing and returns 0.
int uploadWhole(const HubClient& client, const std::string& bytes, std::size_t chunkSize,
                const std::string& taken, const std::string& name, const std::string& takenOffset) {
  const std::string sha = sha256Of(bytes);
  std::size_t offset = 0;
  int status = 0;
  // Bounded: a correct hub needs one request per chunk, plus a few to agree on the offset.
  for (int round = 0; round < 1000 && offset < bytes.size(); ++round) {
    Chunk chunk{std::to_string(bytes.size()), std::to_string(offset), bytes.substr(offset, chunkSize)};
    chunk.taken = taken;
    chunk.name = name;
    chunk.takenOffset = takenOffset;
    const DataAnswer answer = sendChunk(client, sha, chunk);
    status = answer.status;
    if (status == 200 || status == 201) {
      offset += chunk.body.size();
    } else if (status == 409) {
      const auto reply = parseJson(answer.bytes);
      if (!reply || !reply->contains("offset")) return status;
      offset = (*reply)["offset"].get<std::size_t>();
      // An offset at or past the end leaves nothing to send, so the caller sees the 409 itself.
      if (offset >= bytes.size()) return status;
    } else {
      return status;
    }
  }
  return status;
}

std::string sha256Of(const std::string& bytes) { return sha256Hex(bytes); }

std::string sampleBytes(std::size_t size, unsigned seed) {
  // The standard fixes the output sequence of mt19937, so a seed gives the same bytes, and the
  // same hash, on every platform.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace lumisafe::testing
