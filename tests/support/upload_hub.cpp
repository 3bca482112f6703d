/*
 * Plays the hub's side of an upload in memory. The constructor hooks answer into the TestHub,
 * which routes a request to the probe, the thumbnail store or chunk. Tests set up and read the
 * same state through the public methods, so files_, full_ and hook_ are touched only under mutex_.
 * A file grows chunk by chunk until its size equals X-Total, and only a matching hash then makes
 * it complete.
 */
#include "support/upload_hub.hpp"

#include "common/json.hpp"

#include <openssl/evp.h>

#include <regex>

namespace lumisafe::testing {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xAF becomes "af".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

UploadHub::UploadHub(TestHub& hub) {
  hub.handle([this](const RecordedRequest& request) { return answer(request); });
}

void UploadHub::hold(const std::string& sha, std::string bytes, bool complete) {
  std::lock_guard lock(mutex_);
  // Only the bytes and the flag are replaced; a thumbnail or headers already kept for this hash
  // stay.
  StoredFile& file = files_[sha];
  file.bytes = std::move(bytes);
  file.complete = complete;
}

void UploadHub::outOfSpace(bool full) {
  std::lock_guard lock(mutex_);
  full_ = full;
}

void UploadHub::onChunk(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::optional<StoredFile> UploadHub::stored(const std::string& sha) const {
  std::lock_guard lock(mutex_);
  auto found = files_.find(sha);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, StoredFile> UploadHub::all() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::optional<Reply> UploadHub::answer(const RecordedRequest& request) {
  static const std::regex kProbe("/v1/photos/([0-9a-f]{64})/upload");
  static const std::regex kChunk("/v1/photos/([0-9a-f]{64})");
  static const std::regex kThumb("/v1/photos/([0-9a-f]{64})/thumb");
  std::smatch match;
  if (request.method == "GET" && std::regex_match(request.target, match, kProbe)) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(match[1]);
    const bool exists = found != files_.end() && found->second.complete;
    const std::size_t offset = found == files_.end() ? 0 : found->second.bytes.size();
    return Reply{200, toJson(Value{{"exists", exists}, {"offset", offset}})};
  }
  if (request.method == "PUT" && std::regex_match(request.target, match, kThumb)) {
    std::lock_guard lock(mutex_);
    // May create the entry before any chunk has come; the probe then still reports exists false
    // and offset 0.
    files_[match[1]].thumbnail = request.body;
    return Reply{200, "{}"};
  }
  if (request.method == "PUT" && std::regex_match(request.target, match, kChunk)) {
    std::function<void(const RecordedRequest&)> hook;
    {
      // The hook is copied out and run unlocked because it may call hold, outOfSpace or stored,
      // which take this non-recursive mutex. What it changes already applies to the current chunk.
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(request);
    return chunk(match[1], request);
  }
  return std::nullopt;
}

Reply UploadHub::chunk(const std::string& sha, const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (full_) return Reply{507, R"({"error":"full"})"};
  StoredFile& file = files_[sha];
  const std::string offset = request.header("X-Offset");
  // With 4 bytes held, only X-Offset "4" is accepted; "0" gets 409 with offset 4. A complete file
  // refuses every chunk.
  if (file.complete || offset != std::to_string(file.bytes.size())) {
    return Reply{409, toJson(Value{{"offset", file.bytes.size()}})};
  }
  file.bytes += request.body;
  file.name = request.header("X-Name");
  file.mime = request.header("X-Mime");
  file.taken = request.header("X-Taken");
  file.device = request.header("X-Device");
  if (std::to_string(file.bytes.size()) != request.header("X-Total")) return Reply{200, "{}"};
  if (sha256Hex(file.bytes) != sha) {
    // Back to offset 0, so the upload can start again from the first byte.
    file.bytes.clear();
    return Reply{422, R"({"error":"hash"})"};
  }
  file.complete = true;
  return Reply{201, "{}"};
}

}  // namespace lumisafe::testing
