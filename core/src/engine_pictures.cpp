#include "common/content_hash.hpp"
#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "core/download_name.hpp"
#include "core/engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumisafe {
namespace {

constexpr int kMostCandidates = 10000;

std::string hubPath(const std::string& kind, const std::string& sha) {
  return kind == "thumb" ? "/v1/photos/" + sha + "/thumb" : "/v1/photos/" + sha;
}

// Creates the file only if nothing is there, so no save ever replaces an existing file.
bool writeNewFile(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string_view rest = bytes;
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(written));
  }
  const int error = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(path.c_str());
    errno = error ? error : EIO;
  }
  return ok;
}

}  // namespace

std::optional<Picture> Engine::picture(const std::string& kind, const std::string& sha) const {
  auto client = hub();
  if (!isContentHash(sha) || (kind != "thumb" && kind != "orig") || !client) return std::nullopt;
  std::string cached = cachePrefix_;
  cached.append(kind).append("-").append(sha);
  if (auto bytes = readFileBytes(cached.c_str(), Links::refuse)) {
    std::string mime = sniffMime(*bytes);
    return Picture{std::move(*bytes), std::move(mime)};
  }

  DataAnswer answer = client->data("GET", hubPath(kind, sha));
  if (answer.status != 200 || answer.bytes.empty()) return std::nullopt;
  // Written whole or not at all, so a concurrent reader never gets half a picture. The new file is created
  // afresh and renamed over whatever is there, so a link in its place is replaced, never written through.
  // Not flushed: a picture lost to a power cut is fetched again.
  replaceFileAtomically(cached, answer.bytes, 0600, Durability::atomicOnly);
  std::string mime = sniffMime(answer.bytes);
  return Picture{std::move(answer.bytes), std::move(mime)};
}

std::filesystem::path Engine::saveOriginal(const std::string& sha, const std::string& name) const {
  auto client = hub();
  if (!isContentHash(sha) || !client) throw VaultError("Нужно войти");
  DataAnswer answer = client->data("GET", hubPath("orig", sha));
  if (answer.status != 200) throw VaultError("Не удалось скачать");

  const std::filesystem::path folder = setup_.downloads();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string base = downloadBaseName(name);
  std::filesystem::path candidate = folder / base;
  for (int counter = 2; counter <= kMostCandidates; ++counter) {
    if (writeNewFile(candidate, answer.bytes)) return candidate;
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), candidate.string());
    candidate = folder / downloadCandidate(base, counter);
  }
  throw std::system_error(EEXIST, std::generic_category(), (folder / base).string());
}

}  // namespace lumisafe
