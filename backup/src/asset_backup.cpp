#include "backup/photo_sync.hpp"

#include "backup_run.hpp"
#include "common/content_hash.hpp"
#include "exports_folder.hpp"
#include "media_type.hpp"
#include "resumable_upload.hpp"
#include "source_file.hpp"

#include <fcntl.h>

#include <future>

namespace lumisafe {
namespace {

constexpr char kSomeFailed[] = "Часть снимков не отправилась, попробую ещё";
constexpr char kOutOfSpace[] = "На сервере не хватает места";

// Why an asset was not backed up, as the user reads it beside the file's name.
constexpr char kUnreadable[] = "не читается";
constexpr char kChanged[] = "изменился во время чтения";
constexpr char kRefused[] = "сервер отказал";
constexpr char kNoSpace[] = "на сервере нет места";
constexpr char kNoConnection[] = "нет связи";

const char* reasonOf(UploadOutcome outcome) {
  switch (outcome) {
    case UploadOutcome::unreadable:
      return kUnreadable;
    case UploadOutcome::outOfSpace:
      return kNoSpace;
    case UploadOutcome::noConnection:
      return kNoConnection;
    case UploadOutcome::sent:
    case UploadOutcome::cancelled:
    case UploadOutcome::refused:
      break;
  }
  return kRefused;
}

// Exports the resource into `to`, hashing its bytes as they are written, and opens the export to be sent.
OpenedSource exportAndHash(PhotoLibrary& library, const Asset& asset, const AssetResource& resource,
                           const std::filesystem::path& to) {
  Sha256 streamed;
  std::int64_t streamedBytes = 0;
  OpenedSource opened;
  opened.outcome = library.exportOutcome(asset, resource, to, [&](std::string_view block) {
    streamed.update(block);
    streamedBytes += static_cast<std::int64_t>(block.size());
  });
  if (opened.outcome != ExportOutcome::exported) return opened;
  opened.outcome = ExportOutcome::unreadable;
  opened.file = FileDescriptor(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
  const std::optional<FileStamp> stamp = opened.file ? stampOf(opened.file.get()) : std::nullopt;
  if (!stamp) return opened;
  opened.stamp = *stamp;
  // A library that does not report the bytes as it writes them gets its export hashed afterwards.
  opened.sha = stamp->size == streamedBytes ? streamed.finish() : contentHash(to).value_or("");
  if (!opened.sha->empty()) opened.outcome = ExportOutcome::exported;
  return opened;
}

// The registry's MIME type of the resource's type identifier; a fixed one by media type when it has none.
std::string mimeOf(const AssetResource& resource, MediaType mediaType) {
  if (std::optional<std::string> mime = registeredMimeType(resource.typeIdentifier)) return *mime;
  return mediaType == MediaType::video ? "video/mp4" : "image/jpeg";
}

}  // namespace

const AssetResource* chooseResource(const Asset& asset) {
  for (const auto& pair : {std::pair{ResourceType::photo, ResourceType::video},
                           std::pair{ResourceType::fullSizePhoto, ResourceType::fullSizeVideo}}) {
    for (const auto& resource : asset.resources) {
      if (resource.type == pair.first || resource.type == pair.second) return &resource;
    }
  }
  return nullptr;
}

std::optional<HashedAhead> hashAhead(const std::shared_ptr<PhotoLibrary>& library, const Asset& asset,
                                     const std::shared_ptr<std::atomic<bool>>& stop) {
  const AssetResource* resource = chooseResource(asset);
  std::optional<SourceFile> own = resource ? library->sourceFile(asset, *resource) : std::nullopt;
  if (!own) return std::nullopt;
  try {
    return HashedAhead{asset.localIdentifier,
                       std::async(std::launch::async, [own = std::move(*own), stop] { return openAndHash(own, stop.get()); })};
  } catch (const std::system_error&) {  // no thread to be had: the file is hashed at its turn
    return std::nullopt;
  }
}

std::future<std::optional<std::string>> PhotoSync::renderThumbnail(const Asset& asset) {
  auto render = [library = library_, asset] { return library->picture(asset, kHubThumbnail); };
  try {
    return std::async(std::launch::async, render);
  } catch (const std::system_error&) {  // no thread to be had: make it here, after all
    std::promise<std::optional<std::string>> made;
    made.set_value(render());
    return made.get_future();
  }
}

void PhotoSync::backUp(RunContext& context, const Asset& asset, const std::optional<FileStamp>& listed) {
  const std::string key = assetKey(asset.localIdentifier, asset.modificationDate);
  // What the file looks like as it is hashed, taken again now: the listing's may be a long run old.
  const std::optional<FileStamp> stamp = listed ? library_->stamp(asset) : std::nullopt;
  std::optional<std::string> knownSha;
  {
    std::shared_lock records(recordsMutex_);
    if (knownLocked(key, stamp)) return finish(nullptr);
    if (auto found = known_.find(key); found != known_.end()) knownSha = found->second;
  }
  const AssetResource* resource = chooseResource(asset);
  if (!resource) {
    {
      std::lock_guard lock(mutex_);
      ++tally_.skipped;
    }
    return finish(nullptr);
  }

  const std::string& name = resource->originalFilename;
  {
    std::lock_guard lock(mutex_);
    state_.current = name;
  }
  meter_->beginFile(resource->size);
  std::filesystem::path temporary;  // the export's, when the library has no file of its own to send
  auto failed = [&](const char* reason) {
    fail(name, reason);
    finish(&temporary);
  };

  // The thumbnail is made from the library's file on a second thread while the file is hashed and sent:
  // decoding a picture costs CPU, reading and sending cost mostly waiting, so together they take about as
  // long as the longer of the two. Its future is waited for on every way out of this function.
  // An asset hashed again because its file was touched most likely holds what the hub has: its thumbnail
  // waits until the hash says otherwise.
  std::future<std::optional<std::string>> thumbnail;
  if (!knownSha) thumbnail = renderThumbnail(asset);

  // A file of the library's own is hashed and sent where it lies; only a resource that is no file is copied.
  OpenedSource source;
  if (context.prepared && context.prepared->localIdentifier == asset.localIdentifier) {
    source = context.prepared->source.get();
  } else if (const std::optional<SourceFile> own = library_->sourceFile(asset, *resource)) {
    source = openAndHash(*own);
  } else {
    temporary = temporaryFolder_ / exportName(name);
    source = exportAndHash(*library_, asset, *resource, temporary);
  }
  if (source.outcome != ExportOutcome::exported)
    return failed(source.outcome == ExportOutcome::changed ? kChanged : kUnreadable);
  if (source.stamp.size == 0) {
    // Nothing to keep: an empty file is no photo, and the hub would refuse it on every run.
    {
      std::lock_guard lock(mutex_);
      ++tally_.skipped;
    }
    return finish(&temporary);
  }
  const std::string sha = *source.sha;
  // The stamp kept is the one taken before the first byte was read: an edit after it shows at the next run.
  const std::optional<FileStamp> hashed = temporary.empty() ? std::optional(source.stamp) : stamp;
  if (sha == knownSha) {
    // Touched, not edited (a permission or a date put back): the hub holds these bytes already.
    record(context, key, sha, hashed, false);
    return finish(&temporary, true);
  }
  if (!thumbnail.valid()) thumbnail = renderThumbnail(asset);

  UploadRequest upload{temporary,
                       sha,
                       name,
                       mimeOf(*resource, asset.mediaType),
                       millisecondsSince1970(asset.creationDate),
                       device_,
                       source.file.get(),
                       asset.creationOffset};
  const UploadResult sent = uploadFile(
      upload, *context.client, cancelled_, [this] { setError(kOutOfSpace, false); },
      [this](std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        tally_.bytesSent += bytes;
      },
      meter_.get());
  context.unanswered = sent == UploadOutcome::noConnection ? context.unanswered + 1 : 0;
  // What was sent is what was hashed only if the file did not change before its last chunk was read. The
  // hub's check of the hash refuses most such files; one changed in a part already sent it would hold under a
  // hash that no longer names the file.
  const bool changed = sent.outcome != UploadOutcome::cancelled &&
                       sent.outcome != UploadOutcome::noConnection && !unchanged(source);
  if (changed) return failed(kChanged);
  if (!sent) {
    if (!cancelled_.load()) setError(kSomeFailed, true);
    return failed(reasonOf(sent.outcome));
  }

  if (std::optional<std::string> jpeg = thumbnail.get())
    uploadThumbnail(*context.client, sha, *jpeg, meter_.get());

  record(context, key, sha, hashed, true);
  finish(&temporary, true);
}

}  // namespace lumisafe
