#include "backup/photo_sync.hpp"

#include "backup/device_name.hpp"
#include "backup_run.hpp"
#include "common/file_descriptor.hpp"
#include "common/files.hpp"
#include "exports_folder.hpp"
#include "hub_check.hpp"
#include "store_file.hpp"

#include <unistd.h>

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
  known_ = std::move(stored.known);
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
  std::lock_guard lock(mutex_);
  return {known_.begin(), known_.end()};
}

std::optional<std::string> PhotoSync::knownHash(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = known_.find(key);
  if (found == known_.end()) return std::nullopt;
  return found->second;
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
  // The text goes to the file piece by piece as it is made, under the lock: a copy of a large store, or its
  // whole text at once in fresh memory, would cost more than these writes. The wait for the disk comes after.
  FileReplacement file(storeURL_);
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    written =
        writeStore(known_, lastRun_, owner_, [&file](std::string_view piece) { return file.write(piece); });
  }
  if (written) file.commit();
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
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    // Another account signed in meanwhile: what this hub lacks says nothing of theirs.
    if (owner_ != context.owner) return {HubCheck::Outcome::failed, 0, kNotSignedIn};
    std::erase_if(known_, [&](const auto& entry) { return holdings.missing.contains(entry.second); });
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
  std::int64_t bytesTotal = 0;
  std::vector<bool> backedUp(assets.size(), false);
  {
    std::lock_guard lock(mutex_);
    state_.total = static_cast<std::int64_t>(assets.size());
    for (std::size_t n = 0; n < assets.size(); ++n) {
      backedUp[n] = known_.contains(assetKey(assets[n].localIdentifier, assets[n].modificationDate));
      const AssetResource* resource = backedUp[n] ? nullptr : chooseResource(assets[n]);
      if (resource) bytesTotal += resource->size;
    }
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
    backUp(context, assets[n]);
  }
  // A hash started for an asset the run will not get to is not waited for to its end.
  context.stopAhead->store(true);
  context.prepared.reset();
  context.ahead.reset();
  const bool cutShort = !cancelled_.load() && n < assets.size();
  // What the silent hub kept the run from sending counts as not copied, as much as what failed.
  std::int64_t left = 0;
  if (cutShort) {
    std::lock_guard lock(mutex_);
    for (; n < assets.size(); ++n) {
      if (!backedUp[n] && chooseResource(assets[n]) &&
          !known_.contains(assetKey(assets[n].localIdentifier, assets[n].modificationDate)))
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
