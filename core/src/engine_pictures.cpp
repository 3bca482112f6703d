#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"
#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "core/download_name.hpp"
#include "core/engine.hpp"
#include "original_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace lumisafe {
namespace {

constexpr int kMostCandidates = 10000;

std::string thumbPath(const std::string& sha) {
  return "/v1/photos/" + sha + "/thumb";
}

// Copies the original into a new file, created only if nothing is there, so no save ever replaces an
// existing file; a copy that fails leaves nothing behind.
bool copyIntoNewFile(int source, const std::filesystem::path& path) {
  FileDescriptor target(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!target) return false;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::uint64_t at = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = readAllAt(source, block.get(), kBlockSize, at);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!writeAll(target.get(), block.get(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
    at += static_cast<std::uint64_t>(got);
  }
  const int error = errno;
  ok = target.close() && ok;
  if (!ok) {
    ::unlink(path.c_str());
    errno = error ? error : EIO;
  }
  return ok;
}

// The MIME type from the first bytes of an original on disk.
std::string sniffFileMime(int fd) {
  char head[64];
  const ssize_t got = readAllAt(fd, head, sizeof head, 0);
  return sniffMime(std::string_view(head, got > 0 ? static_cast<std::size_t>(got) : 0));
}

}  // namespace

std::optional<Picture> Engine::picture(const std::string& kind, const std::string& sha) const {
  auto client = hub();
  if (!isContentHash(sha) || (kind != "thumb" && kind != "orig") || !client) return std::nullopt;
  if (kind == "orig") {
    auto file = originals_->open(*client, account().value_or(""), sha);
    if (!file) return std::nullopt;
    std::string mime = sniffFileMime(file->get());
    return Picture{{}, std::move(mime), std::make_shared<FileDescriptor>(std::move(*file))};
  }
  std::string cached = cachePrefix_;
  cached.append(kind).append("-").append(sha);
  if (auto bytes = readFileBytes(cached.c_str(), Links::refuse)) {
    std::string mime = sniffMime(*bytes);
    return Picture{std::move(*bytes), std::move(mime)};
  }

  DataAnswer answer = client->data("GET", thumbPath(sha));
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
  const auto original = originals_->open(*client, account().value_or(""), sha);
  if (!original) throw VaultError("Не удалось скачать");

  const std::filesystem::path folder = setup_.downloads();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string base = downloadBaseName(name);
  std::filesystem::path candidate = folder / base;
  for (int counter = 2; counter <= kMostCandidates; ++counter) {
    if (copyIntoNewFile(original->get(), candidate)) return candidate;
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), candidate.string());
    candidate = folder / downloadCandidate(base, counter);
  }
  throw std::system_error(EEXIST, std::generic_category(), (folder / base).string());
}

}  // namespace lumisafe
