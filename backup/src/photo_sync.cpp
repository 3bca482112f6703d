#include "backup/photo_sync.hpp"

#include "common/content_hash.hpp"
#include "backup/device_name.hpp"
#include "common/file_descriptor.hpp"
#include "common/files.hpp"
#include "exports_folder.hpp"
#include "media_type.hpp"
#include "resumable_upload.hpp"
#include "store_file.hpp"

#include <unistd.h>

#include <future>
#include <memory>

namespace lumisafe {
namespace {

constexpr char kActivityReason[] = "Копирование фото";
constexpr char kSomeFailed[] = "Часть снимков не отправилась, попробую ещё";
constexpr char kOutOfSpace[] = "На сервере не хватает места";
constexpr char kIndexFailed[] = "Не удалось открыть список файлов библиотеки";

// Why an asset was not backed up, as the user reads it beside the file's name.
constexpr char kUnreadable[] = "не читается";
constexpr char kChanged[] = "изменился во время чтения";
constexpr char kRefused[] = "сервер отказал";
constexpr char kNoSpace[] = "на сервере нет места";
constexpr char kNoConnection[] = "нет связи";

// A hub that stopped answering costs the whole time-out per request; after this many assets in a row got no
// answer at all, the rest of the run would only wait the same way.
constexpr int kUnansweredBeforeGivingUp = 2;

double systemClock() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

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

// The first resource of the first usable pair of types, in the library's order.
const AssetResource* chooseResource(const Asset& asset) {
  for (const auto& pair : {std::pair{ResourceType::photo, ResourceType::video},
                           std::pair{ResourceType::fullSizePhoto, ResourceType::fullSizeVideo}}) {
    for (const auto& resource : asset.resources) {
      if (resource.type == pair.first || resource.type == pair.second) return &resource;
    }
  }
  return nullptr;
}

// The registry's MIME type of the resource's type identifier; a fixed one by media type when it has none.
std::string mimeOf(const AssetResource& resource, MediaType mediaType) {
  if (std::optional<std::string> mime = registeredMimeType(resource.typeIdentifier)) return *mime;
  return mediaType == MediaType::video ? "video/mp4" : "image/jpeg";
}

}  // namespace

struct PhotoSync::ChangedSlot {
  std::mutex mutex;
  std::function<void()> callback;
  std::atomic<bool> progressQueued{false};

  void call() {
    std::function<void()> current;
    {
      std::lock_guard lock(mutex);
      current = callback;
    }
    if (current) current();
  }
};

struct PhotoSync::RunContext {
  std::shared_ptr<HubClient> client;
  BackupOwner owner;
  int unanswered = 0;  // assets in a row whose upload got no answer from the hub
};

PhotoSync::PhotoSync(std::filesystem::path storeURL, HubSupplier hub, MainLoop& loop,
                     std::shared_ptr<PhotoLibrary> library,
                     std::shared_ptr<LibraryAuthorization> authorization,
                     std::shared_ptr<KeepAwake> keepAwake, PhotoSyncOptions options)
    : hub_(std::move(hub)),
      storeURL_(std::move(storeURL)),
      loop_(loop),
      library_(std::move(library)),
      authorization_(std::move(authorization)),
      keepAwake_(keepAwake ? std::move(keepAwake) : std::make_shared<NoKeepAwake>()),
      temporaryFolder_(options.temporaryFolder.empty() ? storeURL_.parent_path() / "exports"
                                                       : std::move(options.temporaryFolder)),
      clock_(options.clock ? std::move(options.clock) : systemClock),
      device_(options.device ? std::move(*options.device) : deviceName()),
      changed_(std::make_shared<ChangedSlot>()) {
  StoreContents stored = loadStore(storeURL_);
  known_ = std::move(stored.known);
  knownKeys_.reserve(known_.size());
  for (const auto& [key, hash] : known_) knownKeys_.insert(key);
  lastRun_ = stored.lastRun;
  owner_ = std::move(stored.owner);
  // The meter tells about once a second while a file goes up, so a large one shows its bytes moving, and at
  // once when the hub stops answering.
  meter_ = std::make_unique<TransferMeter>(
      TransferMeter::Options{options.stallAfter, std::move(options.steadyClock), [this] { notify(); }});
}

BackupState PhotoSync::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

double PhotoSync::lastRun() const {
  std::lock_guard lock(mutex_);
  return lastRun_;
}

std::map<std::string, std::string> PhotoSync::known() const {
  std::lock_guard lock(mutex_);
  return known_;
}

RunTally PhotoSync::tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

TransferProgress PhotoSync::transfer() const {
  return meter_->read();
}

void PhotoSync::claim(const BackupOwner& owner) {
  bool emptied = false;
  {
    std::lock_guard lock(mutex_);
    emptied = claimLocked(owner);
  }
  if (!emptied) return;
  meter_->clear();
  stop();  // a run for the previous owner records nothing more; the next run clears the flag
  notify();
}

bool PhotoSync::claimLocked(const BackupOwner& owner) {
  if (!owner_) {
    owner_ = owner;
    return false;
  }
  if (*owner_ == owner) return false;
  owner_ = owner;
  knownKeys_.clear();
  known_.clear();
  lastRun_ = 0;
  // A run going for the previous owner keeps its counts until it ends; the end then forgets them.
  if (!state_.running) {
    state_ = BackupState{};
    tally_ = RunTally{};
  }
  return true;
}

void PhotoSync::setChanged(std::function<void()> changed) {
  std::lock_guard lock(changed_->mutex);
  changed_->callback = std::move(changed);
}

std::string PhotoSync::permission() const {
  switch (authorization_ ? authorization_->status() : LibraryAccess::notDetermined) {
    case LibraryAccess::notDetermined:
      return "unknown";
    case LibraryAccess::restricted:
    case LibraryAccess::denied:
      return "denied";
    case LibraryAccess::authorized:
    case LibraryAccess::limited:
      return "granted";
  }
  return "unknown";
}

void PhotoSync::requestPermission(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> completion) {
  MainLoop& loop = loop_;
  auto answered = [&loop, completion = std::move(completion)] {
    if (completion) loop.post(completion);
  };
  if (!authorization_) {
    answered();
    return;
  }
  authorization_->request(std::move(prompt), std::move(answered));
}

void PhotoSync::stop() {
  cancelled_.store(true);
}

void PhotoSync::save() {
  std::optional<std::string> text;
  {
    // Written out under the lock in one pass, which costs less than a copy of a large map.
    std::lock_guard lock(mutex_);
    text = storeText(known_, lastRun_, owner_);
  }
  if (text) replaceFileAtomically(storeURL_, *text);
}

void PhotoSync::notify() {
  // While an earlier progress call still waits in the queue, another would only repeat it: the page reads the
  // state when the call runs. A run over a large library that is already backed up would otherwise queue tens
  // of thousands of calls in a second.
  if (changed_->progressQueued.exchange(true)) return;
  loop_.post([slot = changed_] {
    slot->progressQueued = false;
    slot->call();
  });
}

void PhotoSync::notifyAndWait() {
  // The task signals when it is destroyed, having run or not: a loop that goes away with the task still
  // queued must not leave the run waiting for ever.
  struct Signal {
    std::promise<void> promise;
    ~Signal() { promise.set_value(); }
  };
  auto signal = std::make_shared<Signal>();
  std::future<void> finished = signal->promise.get_future();
  loop_.post([slot = changed_, signal = std::move(signal)] { slot->call(); });
  finished.wait();
}

void PhotoSync::setError(const std::string& message, bool onlyIfEmpty) {
  std::lock_guard lock(mutex_);
  if (!onlyIfEmpty || state_.error.empty()) state_.error = message;
}

void PhotoSync::fail(const std::string& name, const char* reason) {
  if (cancelled_.load()) return;  // a stop is no failure
  std::lock_guard lock(mutex_);
  ++tally_.failed;
  if (tally_.failures.size() < RunTally::kFailuresKept) tally_.failures.push_back({name, reason});
}

void PhotoSync::finish(const std::filesystem::path* temporary, bool whole) {
  if (temporary) {
    ::unlink(temporary->c_str());
    meter_->endFile(whole);
  }
  bool third = false;
  {
    std::lock_guard lock(mutex_);
    third = ++state_.done % 3 == 0;
  }
  if (third) notify();
}

void PhotoSync::run() {
  if (busy_.exchange(true)) return;
  RunContext context;
  const HubAccess access = hub_ ? hub_() : HubAccess{};
  context.client = access.client;
  context.owner = access.owner();
  if (!context.client || permission() != "granted" || !library_) {
    busy_.store(false);
    return;
  }

  cancelled_.store(false);
  {
    std::lock_guard lock(mutex_);
    claimLocked(context.owner);
    state_ = BackupState{};
    state_.running = true;
    tally_ = RunTally{};
  }
  meter_->start(0);
  notifyAndWait();
  std::unique_ptr<KeepAwake::Activity> activity = keepAwake_->begin(kActivityReason);
  const FileDescriptor exportsLock = takeExportsFolder(temporaryFolder_);

  std::vector<Asset> assets = library_->fetchAssets();
  // Without its index the library hands out new identifiers on every start, and each would be exported,
  // hashed and asked about once more: better no run than that one.
  const bool indexFailed = library_->indexError();
  if (indexFailed) {
    assets.clear();
    setError(kIndexFailed, false);
  }
  std::int64_t bytesTotal = 0;
  {
    std::lock_guard lock(mutex_);
    state_.total = static_cast<std::int64_t>(assets.size());
    for (const Asset& asset : assets) {
      const AssetResource* resource = chooseResource(asset);
      if (resource && !knownKeys_.contains(assetKey(asset.localIdentifier, asset.modificationDate)))
        bytesTotal += resource->size;
    }
  }
  meter_->start(bytesTotal);
  for (const Asset& asset : assets) {
    if (cancelled_.load() || context.unanswered >= kUnansweredBeforeGivingUp) break;
    backUp(context, asset);
  }

  bool ownerChanged = false;
  {
    std::lock_guard lock(mutex_);
    state_.running = false;
    state_.current.clear();
    ownerChanged = owner_ != context.owner;
    if (ownerChanged) {
      // Another account signed in meanwhile: nothing of this run is theirs to see.
      state_ = BackupState{};
      tally_ = RunTally{};
    } else if (!cancelled_.load() && !indexFailed) {
      lastRun_ = clock_();
    }
  }
  meter_->stop();
  if (ownerChanged) meter_->clear();
  save();
  notifyAndWait();
  activity.reset();
  busy_.store(false);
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
    known = knownKeys_.contains(key);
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

  UploadRequest upload{
      temporary, *sha, name, mimeOf(*resource, asset.mediaType), millisecondsSince1970(asset.creationDate),
      device_};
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
    if (owner_ == context.owner) knownKeys_.insert(known_.emplace(key, *sha).first->first);
    tenth = ++state_.uploaded % 10 == 0;
  }
  if (tenth) save();
  finish(&temporary, true);
}

}  // namespace lumisafe
