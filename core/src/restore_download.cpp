#include "restore_download.hpp"

#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"
#include "hub/status_messages.hpp"
#include "restore_messages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace lumisafe {
namespace {

using Kind = DownloadOutcome::Kind;

// The most a hub answer may hold (HubClient's cap for `data`); a whole file past it cannot come in one
// answer.
constexpr std::int64_t kMostWholeAnswer = std::int64_t{64} << 20;
// A dropped connection is usually gone by the next request; a hub that keeps dropping ends the run.
constexpr int kAttemptsPerPiece = 3;

DownloadOutcome failed(std::string_view reason) {
  return {Kind::Failed, std::string(reason)};
}

DownloadOutcome writeFailure(int error) {
  std::string message = runMessageFor(error);
  if (!message.empty()) return {Kind::RunFailed, std::move(message)};
  return failed(kWriteFailed);
}

// Feeds the first `length` bytes of the file into `hash`; false when they cannot all be read.
bool hashPrefix(int fd, std::int64_t length, Sha256& hash) {
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::int64_t at = 0;
  while (at < length) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length - at, kBlockSize));
    const ssize_t got = ::pread(fd, block.get(), wanted, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    hash.update({block.get(), static_cast<std::size_t>(got)});
    at += got;
  }
  return true;
}

bool writeAt(int fd, std::string_view bytes, std::int64_t at) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    at += written;
  }
  return true;
}

DataAnswer fetch(const DownloadRequest& request, std::int64_t first, std::int64_t last) {
  const HeaderMap range{{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
  DataAnswer answer;
  for (int attempt = 0; attempt < kAttemptsPerPiece && answer.status == 0 && !request.stopping(); ++attempt)
    answer =
        request.hub.data("GET", "/v1/photos/" + request.item.sha, range, std::nullopt, {}, request.stopping);
  return answer;
}

}  // namespace

std::string runMessageFor(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return std::string(kDiskFull);
    case EACCES:
    case EPERM:
    case EROFS:
      return std::string(kFolderNotWritable);
    default:
      return {};
  }
}

DownloadOutcome downloadOriginal(const DownloadRequest& request) {
  const RestoreItem& item = request.item;
  FileDescriptor file(::open(request.part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  struct stat info {};
  if (!file) return writeFailure(errno);
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return failed(kWriteFailed);

  // What an earlier attempt left is trusted only as far as it can be read back and hashed again.
  Sha256 hash;
  std::int64_t length = info.st_size;
  if (length > item.size || !hashPrefix(file.get(), length, hash)) {
    if (::ftruncate(file.get(), 0) != 0) return writeFailure(errno);
    length = 0;
    hash = Sha256();
  }

  while (length < item.size) {
    if (request.stopping()) return {Kind::Stopped, {}};
    const std::int64_t last =
        std::min<std::int64_t>(length + static_cast<std::int64_t>(request.piece), item.size) - 1;
    DataAnswer answer = fetch(request, length, last);
    if (request.stopping() && answer.status == 0) return {Kind::Stopped, {}};
    std::string_view bytes = answer.bytes;
    switch (answer.status) {
      case 206:
        // Content-Range is not visible here: a piece is taken when it is no longer than asked for.
        if (bytes.empty() || static_cast<std::int64_t>(bytes.size()) > last - length + 1)
          return failed(kWrongPiece);
        break;
      case 200:
        // A hub that ignores Range sends the whole file; usable only when nothing is here yet.
        if (length != 0 || item.size > kMostWholeAnswer) return failed(kNoResume);
        if (static_cast<std::int64_t>(bytes.size()) != item.size) return failed(kWrongPiece);
        break;
      case 0:
        return {Kind::RunFailed, std::string(kNoConnection)};
      case 401:
        return {Kind::RunFailed, std::string(kSignInNeeded)};
      case 404:
        return failed(kNotOnHub);
      case 416:
        // The hub's file is shorter than its listing said; nothing here can be continued.
        if (::ftruncate(file.get(), 0) != 0) return writeFailure(errno);
        return failed(kWrongPiece);
      default:
        return failed("Сервер ответил " + std::to_string(answer.status));
    }
    if (!writeAt(file.get(), bytes, length)) return writeFailure(errno);
    hash.update(bytes);
    length += static_cast<std::int64_t>(bytes.size());
    if (request.received) request.received(static_cast<std::int64_t>(bytes.size()));
  }

  if (hash.finish() != item.sha) {
    // Never kept: a next attempt starts again from nothing.
    ::unlink(request.part.c_str());
    return failed(kDamaged);
  }
  // Flushed before it is named, so a crash cannot leave a named file without its content.
  if (::fsync(file.get()) != 0 || !file.close()) return writeFailure(errno);
  return {Kind::Done, {}};
}

}  // namespace lumisafe
