#include "backup/photo_sync.hpp"

#include "backup/device_name.hpp"
#include "backup_run.hpp"
#include "common/file_descriptor.hpp"
#include "common/files.hpp"
#include "exports_folder.hpp"
#include "hub_check.hpp"
#include "store_file.hpp"
#include "store_journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <unordered_set>

namespace lumisafe {
namespace {

constexpr char kActivityReason[] = "Копирование фото";
constexpr char kIndexFailed[] = "Не удалось открыть список файлов библиотеки";
constexpr char kRunGoing[] = "Идёт копирование: проверьте позже";
constexpr char kNotSignedIn[] = "Нужно войти";

// How often a run asks the hub whether it still holds what was sent: a hub restored from an older backup of
// its own, or one an operator deleted from, would otherwise never get those files again.
constexpr double kHubCheckEvery = 24 * 60 * 60 * 1000.0;
// Uploads a batch of records waits for before it goes to the journal: a crash loses at most the rest.
constexpr int kUploadsPerBatch = 10;
// The journal is folded into the store once it is larger than the store, and not before this size: small
// stores are not rewritten on every batch.
constexpr std::uintmax_t kJournalFloor = 64 * 1024;

double systemClock() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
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
      changed_(std::make_shared<ChangedSlot>()),
      scanTell_(options.scanTell) {
  StoreContents stored = loadStore(storeURL_);
  // What a run killed before its last rewrite had recorded is in the journal.
  journalBytes_ = applyJournal(journalOf(storeURL_), stored);
  std::error_code sizeError;
  storeBytes_ = std::filesystem::file_size(storeURL_, sizeError);
  if (sizeError) storeBytes_ = 0;
  known_ = std::move(stored.known);
  stamps_ = std::move(stored.stamps);
  lastRun_ = stored.lastRun;
  owner_ = std::move(stored.owner);
  hubCheckedAt_ = loadHubCheckedAt(hubCheckURL_);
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
  std::shared_lock lock(recordsMutex_);
  return {known_.begin(), known_.end()};
}

std::optional<std::string> PhotoSync::knownHash(const std::string& key,
                                                const std::optional<FileStamp>& now) const {
  std::shared_lock lock(recordsMutex_);
  if (!knownLocked(key, now)) return std::nullopt;
  return known_.find(key)->second;
}

bool PhotoSync::knownLocked(const std::string& key, const std::optional<FileStamp>& now) const {
  if (!known_.contains(key)) return false;
  if (!now) return true;
  const auto stamp = stamps_.find(key);
  return stamp != stamps_.end() && stamp->second == *now;
}

RunTally PhotoSync::tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

TransferProgress PhotoSync::transfer() const {
  return meter_->read();
}

ScanProgress PhotoSync::scan() const {
  if (!scanning_.load()) return {};
  ScanProgress progress = library_->scanProgress();
  progress.scanning = true;
  return progress;
}

std::vector<Asset> PhotoSync::fetch() {
  // A first listing reads the dates of every file and may take minutes: until it ends the run knows no count,
  // so the page is told how the listing goes instead.
  scanning_.store(true);
  const MainLoop::TimerId telling = loop_.every(scanTell_, [slot = changed_] { slot->call(); });
  std::vector<Asset> assets = library_->fetchAssets();
  loop_.cancel(telling);
  scanning_.store(false);
  return assets;
}

void PhotoSync::claim(const BackupOwner& owner) {
  bool emptied = false;
  {
    std::unique_lock records(recordsMutex_);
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
  known_.clear();
  stamps_.clear();
  unsaved_.clear();
  lastRun_ = 0;
  hubCheckedAt_ = 0;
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
  std::lock_guard saving(saveMutex_);
  // The text goes to the file piece by piece as it is made, under a shared hold of the records: a copy of a
  // large store, or its whole text at once in fresh memory, would cost more than these writes. Only a new
  // record waits meanwhile; the state and the records stay readable.
  FileReplacement file(storeURL_);
  std::uintmax_t bytes = 0;
  std::size_t covered = 0;
  bool written = false;
  {
    std::shared_lock records(recordsMutex_);
    double lastRun = 0;
    std::optional<BackupOwner> owner;
    {
      std::lock_guard lock(mutex_);
      lastRun = lastRun_;
      owner = owner_;
    }
    covered = unsaved_.size();
    written = writeStore(
        known_, lastRun, owner,
        [&file, &bytes](std::string_view piece) {
          bytes += piece.size();
          return file.write(piece);
        },
        stamps_);
  }
  if (!written || !file.commit()) return;
  storeBytes_ = bytes;
  // Everything the journal held is in the store now.
  std::error_code ignored;
  std::filesystem::remove(journalOf(storeURL_), ignored);
  journalBytes_ = 0;
  std::unique_lock records(recordsMutex_);
  unsaved_.erase(unsaved_.begin(),
                 unsaved_.begin() + static_cast<std::ptrdiff_t>(std::min(covered, unsaved_.size())));
}

void PhotoSync::record(const RunContext& context, const std::string& key, const std::string& sha,
                       const std::optional<FileStamp>& stamp, bool upload) {
  bool batch = false;
  {
    std::unique_lock records(recordsMutex_);
    std::lock_guard lock(mutex_);
    // Recorded only while the store is still this run's owner's.
    if (owner_ == context.owner) {
      known_.insert_or_assign(key, sha);
      if (stamp)
        stamps_.insert_or_assign(key, *stamp);
      else
        stamps_.erase(key);
      unsaved_.emplace_back(key, sha);
    }
    if (upload) ++state_.uploaded;
    batch = unsaved_.size() >= kUploadsPerBatch;
  }
  if (batch) flushJournal(context.owner);
}

void PhotoSync::flushJournal(const BackupOwner& owner) {
  std::unique_lock saving(saveMutex_);
  std::vector<JournalRecord> batch;
  {
    std::shared_lock records(recordsMutex_);
    batch.reserve(unsaved_.size());
    for (const auto& [key, hash] : unsaved_) {
      const auto stamp = stamps_.find(key);
      batch.push_back({key, hash, stamp == stamps_.end() ? std::nullopt : std::optional(stamp->second)});
    }
  }
  if (batch.empty()) return;
  const std::optional<std::uintmax_t> appended = appendJournal(journalOf(storeURL_), owner, batch);
  if (appended) {
    journalBytes_ += *appended;
    std::unique_lock records(recordsMutex_);
    unsaved_.erase(unsaved_.begin(), unsaved_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
  }
  // A journal that could not be written, or has grown past the store, is folded into a rewrite of it.
  if (appended && journalBytes_ <= std::max(storeBytes_, kJournalFloor)) return;
  saving.unlock();
  save();
}

double PhotoSync::hubCheckedAt() const {
  std::lock_guard lock(mutex_);
  return hubCheckedAt_;
}

void PhotoSync::setHubCheckedAt(double at) {
  {
    std::lock_guard lock(mutex_);
    hubCheckedAt_ = at;
  }
  saveHubCheckedAt(hubCheckURL_, at);
}

void PhotoSync::checkHubAtNextRun() {
  setHubCheckedAt(0);
}

HubCheck PhotoSync::checkHub() {
  if (busy_.exchange(true)) return {HubCheck::Outcome::failed, 0, kRunGoing};
  const HubAccess access = hub_ ? hub_() : HubAccess{};
  RunContext context;
  context.client = access.client;
  context.owner = access.owner();
  HubCheck checked{HubCheck::Outcome::failed, 0, kNotSignedIn};
  if (context.client) {
    cancelled_.store(false);
    {
      std::unique_lock records(recordsMutex_);
      std::lock_guard lock(mutex_);
      claimLocked(context.owner);
    }
    checked = checkHubFor(context);
  }
  busy_.store(false);
  notify();
  return checked;
}

HubCheck PhotoSync::checkHubFor(const RunContext& context) {
  std::unordered_set<std::string> hashes;
  {
    std::shared_lock records(recordsMutex_);
    hashes.reserve(known_.size());
    for (const auto& [key, sha] : known_) hashes.insert(sha);
  }
  // With nothing backed up there is nothing the hub could lack.
  HubHoldings holdings;
  if (hashes.empty()) {
    holdings.outcome = HubHoldings::Outcome::listed;
  } else {
    holdings = findMissing(*context.client, std::move(hashes), cancelled_);
  }
  switch (holdings.outcome) {
    case HubHoldings::Outcome::notOffered:
      return {HubCheck::Outcome::notOffered, 0, {}};
    case HubHoldings::Outcome::failed:
      return {HubCheck::Outcome::failed, 0, holdings.error};
    case HubHoldings::Outcome::listed:
      break;
  }
  const double now = clock_();
  {
    std::unique_lock records(recordsMutex_);
    std::lock_guard lock(mutex_);
    // Another account signed in meanwhile: what this hub lacks says nothing of theirs.
    if (owner_ != context.owner) return {HubCheck::Outcome::failed, 0, kNotSignedIn};
    const auto lacked = [&](const auto& entry) { return holdings.missing.contains(entry.second); };
    for (const auto& entry : known_) {
      if (lacked(entry)) stamps_.erase(entry.first);
    }
    std::erase_if(known_, lacked);
    // A record not yet in the journal would otherwise bring the hash back at the next load.
    std::erase_if(unsaved_, lacked);
    hubCheckedAt_ = now;
  }
  saveHubCheckedAt(hubCheckURL_, now);
  if (!holdings.missing.empty()) save();
  return {HubCheck::Outcome::checked, static_cast<std::int64_t>(holdings.missing.size()), {}};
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
    if (!temporary->empty()) ::unlink(temporary->c_str());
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
    std::unique_lock records(recordsMutex_);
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
  // Before the library is looked at, so that what the hub lacks is sent by this very run. A check that fails
  // changes nothing and is tried again by the next run.
  bool checkDue = false;
  {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    checkDue = hubCheckedAt_ <= 0 || now < hubCheckedAt_ || now - hubCheckedAt_ >= kHubCheckEvery;
  }
  if (checkDue) checkHubFor(context);

  std::vector<Asset> assets = fetch();
  // Without its index the library hands out new identifiers on every start, and each would be exported,
  // hashed and asked about once more: better no run than that one.
  const bool indexFailed = library_->indexError();
  if (indexFailed) {
    assets.clear();
    setError(kIndexFailed, false);
  }
  // Each asset is looked up here once: what is backed up now stays so for the rest of the run (only another
  // owner's claim empties the store, and that stops the run), so it is skipped without a second look. The
  // others are looked at again at their turn, as a library may list one twice.
  // A file not as it was when hashed is hashed again at its turn: it may have been edited under the same key.
  const std::vector<std::optional<FileStamp>> stamps = library_->stamps(assets);
  std::int64_t bytesTotal = 0;
  std::vector<bool> backedUp(assets.size(), false);
  {
    std::shared_lock records(recordsMutex_);
    for (std::size_t n = 0; n < assets.size(); ++n) {
      backedUp[n] = knownLocked(assetKey(assets[n].localIdentifier, assets[n].modificationDate), stamps[n]);
      const AssetResource* resource = backedUp[n] ? nullptr : chooseResource(assets[n]);
      if (resource) bytesTotal += resource->size;
    }
  }
  {
    std::lock_guard lock(mutex_);
    state_.total = static_cast<std::int64_t>(assets.size());
  }
  meter_->start(bytesTotal);
  // The counts and bytes are known: the page need not wait for the third asset to show them.
  if (!assets.empty()) notify();
  std::size_t n = 0;
  for (; n < assets.size(); ++n) {
    if (cancelled_.load() || context.unanswered >= kUnansweredBeforeGivingUp) break;
    if (backedUp[n]) {
      finish(nullptr);
      continue;
    }
    context.prepared.reset();
    if (context.ahead && context.ahead->localIdentifier == assets[n].localIdentifier)
      context.prepared = std::move(context.ahead);
    context.ahead.reset();
    for (std::size_t next = n + 1; next < assets.size(); ++next) {
      if (backedUp[next]) continue;
      context.ahead = hashAhead(library_, assets[next], context.stopAhead);
      break;
    }
    backUp(context, assets[n], stamps[n]);
  }
  // A hash started for an asset the run will not get to is not waited for to its end.
  context.stopAhead->store(true);
  context.prepared.reset();
  context.ahead.reset();
  const bool cutShort = !cancelled_.load() && n < assets.size();
  // What the silent hub kept the run from sending counts as not copied, as much as what failed.
  std::int64_t left = 0;
  if (cutShort) {
    std::shared_lock records(recordsMutex_);
    for (; n < assets.size(); ++n) {
      if (!backedUp[n] && chooseResource(assets[n]) &&
          !knownLocked(assetKey(assets[n].localIdentifier, assets[n].modificationDate), stamps[n]))
        ++left;
    }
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
    } else {
      tally_.notCopied = tally_.failed + left;
      tally_.hubSilent = context.unanswered > 0;
      tally_.cutShort = cutShort;
      // Only a run that went through the whole library is a backup the user may count on.
      if (!cancelled_.load() && !indexFailed && !cutShort) lastRun_ = clock_();
    }
  }
  meter_->stop();
  if (ownerChanged) meter_->clear();
  save();
  notifyAndWait();
  activity.reset();
  busy_.store(false);
}

}  // namespace lumisafe
