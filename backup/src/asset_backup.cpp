#include "backup/photo_sync.hpp"

#include "backup_run.hpp"
#include "common/content_hash.hpp"
#include "exports_folder.hpp"
#include "media_type.hpp"
#include "resumable_upload.hpp"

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

std::future<std::optional<std::string>> PhotoSync::renderThumbnail(const Asset& asset) {
  auto render = [library = library_, asset] {
    return library->picture(asset, PictureRequest{480, ContentMode::aspectFill, 80});
  };
  try {
    return std::async(std::launch::async, render);
  } catch (const std::system_error&) {  // no thread to be had: make it here, after all
    std::promise<std::optional<std::string>> made;
    made.set_value(render());
    return made.get_future();
  }
}

void PhotoSync::backUp(RunContext& context, const Asset& asset) {
  const std::string key = assetKey(asset.localIdentifier, asset.modificationDate);
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    known = known_.contains(key);
  }
  if (known) return finish(nullptr);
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
  const std::filesystem::path temporary = temporaryFolder_ / exportName(name);
  auto failed = [&](const char* reason) {
    fail(name, reason);
    finish(&temporary);
  };

  // The thumbnail is made from the library's file on a second thread while the file is exported, hashed and
  // sent: decoding a picture costs CPU, copying and sending cost mostly waiting, so together they take about
  // as long as the longer of the two. Its future is waited for on every way out of this function.
  std::future<std::optional<std::string>> thumbnail = renderThumbnail(asset);

  // The hash is taken from the bytes as they are exported, which saves reading the file a second time; a
  // library that does not report them gets the file hashed afterwards.
  Sha256 streamed;
  std::int64_t streamedBytes = 0;
  const ExportOutcome exported =
      library_->exportOutcome(asset, *resource, temporary, [&](std::string_view block) {
        streamed.update(block);
        streamedBytes += static_cast<std::int64_t>(block.size());
      });
  if (exported != ExportOutcome::exported)
    return failed(exported == ExportOutcome::changed ? kChanged : kUnreadable);
  std::error_code sizeError;
  const auto exportedSize = std::filesystem::file_size(temporary, sizeError);
  if (!sizeError && exportedSize == 0) {
    // Nothing to keep: an empty file is no photo, and the hub would refuse it on every run.
    {
      std::lock_guard lock(mutex_);
      ++tally_.skipped;
    }
    return finish(&temporary);
  }
  std::optional<std::string> sha;
  if (!sizeError && static_cast<std::int64_t>(exportedSize) == streamedBytes) {
    sha = streamed.finish();
  } else {
    sha = contentHash(temporary);
  }
  if (!sha || sha->empty()) return failed(kUnreadable);

  UploadRequest upload{temporary,
                       *sha,
                       name,
                       mimeOf(*resource, asset.mediaType),
                       millisecondsSince1970(asset.creationDate),
                       device_,
                       asset.creationOffset};
  const UploadResult sent = uploadFile(
      upload, *context.client, cancelled_, [this] { setError(kOutOfSpace, false); },
      [this](std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        tally_.bytesSent += bytes;
      },
      meter_.get());
  context.unanswered = sent == UploadOutcome::noConnection ? context.unanswered + 1 : 0;
  if (!sent) {
    if (!cancelled_.load()) setError(kSomeFailed, true);
    return failed(reasonOf(sent.outcome));
  }

  if (std::optional<std::string> jpeg = thumbnail.get()) uploadThumbnail(*context.client, *sha, *jpeg, meter_.get());

  bool tenth = false;
  {
    std::lock_guard lock(mutex_);
    // Recorded only while the store is still this run's owner's.
    if (owner_ == context.owner) known_.emplace(key, *sha);
    tenth = ++state_.uploaded % 10 == 0;
  }
  if (tenth) save();
  finish(&temporary, true);
}

}  // namespace lumisafe
