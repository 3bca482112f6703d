#include "resumable_upload.hpp"

#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"
#include "common/json.hpp"
#include "name_encoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace lumisafe {
namespace {

// The "offset" member of a hub answer: a non-negative integer, else none. A negative one is outside the
// protocol and would seek before the start of the file.
std::optional<std::int64_t> offsetIn(const Value& answer, bool required) {
  auto found = answer.find("offset");
  if (found == answer.end() || !found->is_number_integer()) {
    return required ? std::nullopt : std::optional<std::int64_t>(0);
  }
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  const auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return value;
}

std::optional<Value> objectIn(std::string_view body) {
  std::optional<Value> parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// Up to `count` bytes at `offset`; a short count only at the end of the file.
ssize_t readAt(int fd, char* buffer, std::size_t count, std::int64_t offset) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t now =
        ::pread(fd, buffer + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (now < 0 && errno == EINTR) continue;
    if (now < 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
    if (now == 0) break;
    got += static_cast<std::size_t>(now);
  }
  return static_cast<ssize_t>(got);
}

using Probe = UploadProbe;

// One request, followed by the meter while it goes.
DataAnswer exchange(const HubClient& client, TransferMeter* meter, bool carriesFile, std::string_view method,
                    const std::string& path, const HeaderMap& headers = {},
                    std::optional<std::string_view> body = std::nullopt) {
  if (!meter) return client.data(method, path, headers, body);
  meter->beginExchange(carriesFile);
  const DataAnswer answer = client.data(method, path, headers, body, [meter](std::int64_t sent, std::int64_t received) {
    meter->moved(sent, received);
  });
  meter->endExchange();
  return answer;
}

Probe probe(const HubClient& client, const std::string& path, TransferMeter* meter) {
  const DataAnswer answer = exchange(client, meter, false, "GET", path + "/upload");
  return readUploadProbe(answer.status, answer.bytes);
}

}  // namespace

UploadProbe readUploadProbe(int status, std::string_view body) {
  if (status == 0) return {UploadOutcome::noConnection};
  if (status != 200) return {UploadOutcome::refused};
  const std::optional<Value> state = objectIn(body);
  if (!state) return {UploadOutcome::refused};
  UploadProbe read;
  if (auto exists = state->find("exists"); exists != state->end() && exists->is_boolean()) {
    read.exists = exists->get<bool>();
  }
  read.offset = offsetIn(*state, false);
  if (!read.exists && !read.offset) read.failure = UploadOutcome::refused;
  return read;
}

UploadResult uploadFile(const UploadRequest& request, const HubClient& client,
                        const std::atomic<bool>& cancelled, const std::function<void()>& outOfSpace,
                        const std::function<void(std::int64_t)>& sent, TransferMeter* meter) {
  FileDescriptor opened;
  if (request.descriptor < 0) {
    opened = FileDescriptor(::open(request.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return {UploadOutcome::unreadable};
  }
  const int file = request.descriptor >= 0 ? request.descriptor : opened.get();
  struct stat attributes {};
  if (::fstat(file, &attributes) != 0 || attributes.st_size < 1) return {UploadOutcome::unreadable};
  const std::int64_t size = attributes.st_size;

  const std::string path = "/v1/photos/" + request.sha;
  const Probe first = probe(client, path, meter);
  if (first.failure != UploadOutcome::sent) return {first.failure};
  if (first.exists) return {UploadOutcome::sent};
  std::optional<std::int64_t> offset = first.offset;

  HeaderMap headers = {
      {"X-Total", std::to_string(size)}, {"X-Name", encodeUploadName(request.name)},
      {"X-Mime", request.mime},          {"X-Taken", std::to_string(request.taken)},
      {"X-Device", request.device},      {"Content-Type", "application/octet-stream"},
  };
  // Beside "taken", which stays UTC: a hub that does not know the zone ignores it.
  if (request.takenOffset) headers.emplace("X-Taken-Offset", std::to_string(*request.takenOffset));
  std::unique_ptr<char[]> chunk;  // made on the first chunk: a file the hub holds needs none
  int lastStatus = 0;             // of the last chunk sent; 0 while none was
  // A hub that keeps naming the offset of the chunk it just refused would have it sent forever; a few times
  // in a row is enough, and the next run tries again.
  constexpr int kRefusalsInPlace = 3;
  int refusedInPlace = 0;
  while (*offset < size) {
    if (cancelled.load()) return {UploadOutcome::cancelled};
    if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kBlockSize);
    const ssize_t length = readAt(file, chunk.get(), kBlockSize, *offset);
    if (length <= 0) return {UploadOutcome::unreadable};
    headers["X-Offset"] = std::to_string(*offset);
    const DataAnswer answer = exchange(client, meter, true, "PUT", path, headers,
                                       std::string_view(chunk.get(), static_cast<std::size_t>(length)));
    lastStatus = answer.status;
    switch (answer.status) {
      case 200:
      case 201:
        *offset += length;
        refusedInPlace = 0;
        if (sent) sent(length);
        if (meter) meter->accepted(length);
        break;
      case 409: {
        const std::int64_t refused = *offset;
        const std::optional<Value> expected = objectIn(answer.bytes);
        offset = expected ? offsetIn(*expected, true) : std::nullopt;
        if (!offset) return {UploadOutcome::refused};
        refusedInPlace = *offset == refused ? refusedInPlace + 1 : 0;
        if (refusedInPlace == kRefusalsInPlace) return {UploadOutcome::refused};
        break;
      }
      case 507:
        outOfSpace();
        return {UploadOutcome::outOfSpace};
      case 0:
        return {UploadOutcome::noConnection};
      default:
        return {UploadOutcome::refused};
    }
  }
  // Only a 201 to the last chunk vouches for the whole file; a probe that named an offset at or past the end
  // (so nothing was sent) vouches for nothing, and is asked again like any other unconfirmed upload.
  if (lastStatus == 201) return {UploadOutcome::sent};
  const Probe confirmed = probe(client, path, meter);
  if (confirmed.failure != UploadOutcome::sent) return {confirmed.failure};
  return {confirmed.exists ? UploadOutcome::sent : UploadOutcome::refused};
}

void uploadThumbnail(const HubClient& client, const std::string& sha, const std::string& jpeg,
                     TransferMeter* meter) {
  exchange(client, meter, false, "PUT", "/v1/photos/" + sha + "/thumb", {{"Content-Type", "image/jpeg"}}, jpeg);
}

}  // namespace lumisafe
