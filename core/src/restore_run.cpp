/*
 * Carries out one restore: it checks that the folder takes new files, lists the hub's library,
 * then has several threads fetch items into a hidden work folder and move them to their dated
 * places. execute sets this order, and each thread loops in work, claiming an item and passing it
 * to restoreOne. Progress is kept in the owner's state under the owner's mutex, while the index
 * has a mutex of its own. A cancel or failRun makes stopping true, which the listing, the threads
 * and the downloads are given to check.
 */
#include "restore_run.hpp"

#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"
#include "restore_download.hpp"
#include "restore_layout.hpp"
#include "restore_messages.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace lumisafe {
namespace {

// Hidden, so that the folder library (which skips hidden folders) never takes partial files for photos.
constexpr const char* kWorkFolder = ".lumisafe-restore";
constexpr const char* kIndexFile = "index.json";
// Saving the index rewrites it whole; every few items bounds both that cost and what a crash forgets
// (which the next run finds again by hashing the files under their names).
constexpr std::size_t kSaveEvery = 50;

}  // namespace

Restore::Run::Run(Restore& owner, std::shared_ptr<HubClient> hub, std::filesystem::path folder,
                  RestoreOptions options)
    : owner_(owner), hub_(std::move(hub)), folder_(std::move(folder)), options_(options) {}

bool Restore::Run::stopping() const {
  return owner_.cancelled_ || failed_;
}

// The first message wins; threads that fail later leave it alone. The flag is raised after the
// message is stored, so whoever sees it set finds the reason already there.
void Restore::Run::failRun(const std::string& message) {
  {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.state_.error.empty()) owner_.state_.error = message;
  }
  failed_ = true;
}

bool Restore::Run::prepareFolder() {
  root_ = OpenFolder::open(folder_);
  if (root_) workFolder_ = root_->below(kWorkFolder, true);
  if (!workFolder_) {
    // errno has to be read before another call overwrites it. Only a full disk keeps its own
    // message; other causes are reported as a folder that can't be written to.
    const std::string message = runMessageFor(errno);
    failRun(message == kDiskFull ? message : std::string(kFolderNotWritable));
    return false;
  }
  work_ = workFolder_->path();
  // The folder may exist and still refuse new files; find out before anything is downloaded.
  std::string probe = (work_ / "probe-XXXXXX").string();
  // mkstemp writes the name it chose over the X's in probe, and the unlink below relies on that
  // name.
  FileDescriptor file(::mkstemp(probe.data()));
  if (!file) {
    const std::string message = runMessageFor(errno);
    failRun(message == kDiskFull ? message : std::string(kFolderNotWritable));
    return false;
  }
  ::unlink(probe.c_str());
  return true;
}

void Restore::Run::execute() {
  if (!prepareFolder()) return;
  listing_ = listLibrary(*hub_, [this] { return stopping(); });
  if (!listing_.error.empty()) return failRun(listing_.error);
  {
    std::lock_guard lock(owner_.mutex_);
    // Unreadable entries are part of the total because finishItem counts them as done too.
    owner_.state_.total = static_cast<std::int64_t>(listing_.items.size() + listing_.unreadable.size());
  }
  for (const std::string& name : listing_.unreadable) finishItem(std::string(kUnreadable), name);
  owner_.notify();

  // Created before the threads start, since they use it without a null check.
  index_ = std::make_unique<RestoreIndex>(work_ / kIndexFile);
  std::vector<std::jthread> jobs;
  // This thread works as well, so one fewer is started: 4 jobs and 10 items give three new
  // threads, 4 jobs and 2 items give one.
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(options_.jobs), listing_.items.size());
  for (std::size_t job = 1; job < count; ++job) jobs.emplace_back([this] { work(); });
  work();
  jobs.clear();  // joins
  // Reached after a cancel or a failure too, so files already placed are still recorded.
  std::lock_guard lock(indexMutex_);
  index_->save();
}

void Restore::Run::work() {
  while (!stopping()) {
    // The atomic increment gives out each position once, so two threads never get the same item.
    const std::size_t at = next_++;
    if (at >= listing_.items.size()) return;
    restoreOne(listing_.items[at]);
  }
}

void Restore::Run::saveIndexEvery(std::size_t records) {
  std::lock_guard lock(indexMutex_);
  if (index_->unsaved() >= records) index_->save();
}

void Restore::Run::finishItem(const std::string& failure, const std::string& name) {
  {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.state_.done;
    // An empty failure means success. failedCount counts every failure, while the list of names
    // stops growing at kMostFailures.
    if (!failure.empty()) {
      ++owner_.state_.failedCount;
      if (owner_.state_.failed.size() < RestoreState::kMostFailures)
        owner_.state_.failed.push_back({name, failure});
    }
  }
  owner_.notify();
}

// The cheap checks come first. symlink_status doesn't follow a link, so a link is refused whatever
// it leads to, and a different size saves hashing the file.
bool Restore::Run::matches(const std::filesystem::path& file, const RestoreItem& item) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return false;
  const auto size = std::filesystem::file_size(file, error);
  if (error || static_cast<std::int64_t>(size) != item.size) return false;
  return contentHash(file) == item.sha;
}

bool Restore::Run::alreadyHere(const RestoreItem& item, const std::filesystem::path& subfolder) {
  std::optional<std::filesystem::path> recorded;
  {
    std::lock_guard lock(indexMutex_);
    recorded = index_->find(item.sha);
  }
  // The index is only a hint: the recorded file may have been changed or removed since, so its
  // content is checked before it counts.
  if (recorded) {
    const std::optional<OpenFolder> holder = root_->below(recorded->parent_path(), false);
    if (holder && matches(holder->path() / recorded->filename(), item)) return true;
  }

  const std::optional<OpenFolder> holder = root_->below(subfolder, false);
  if (!holder) return false;
  const NameCandidates names(holder->path(), item.name);
  std::error_code error;
  // Files are placed under the first free name, so the first gap ends the search: with "IMG.jpg"
  // and "IMG 2.jpg" present but no "IMG 3.jpg", two files are considered.
  for (int counter = 1; const auto candidate = names[counter]; ++counter) {
    if (!std::filesystem::exists(std::filesystem::symlink_status(*candidate, error))) return false;
    const std::filesystem::path relative = subfolder / candidate->filename();
    // The recorded name has already failed the check above, so it isn't hashed again.
    if (relative != recorded.value_or(std::filesystem::path()) && matches(*candidate, item)) {
      std::lock_guard lock(indexMutex_);
      index_->record(item.sha, relative);
      return true;
    }
  }
  return false;
}

void Restore::Run::place(const RestoreItem& item, const std::filesystem::path& part,
                         const std::filesystem::path& subfolder) {
  // Set before the move, so the file doesn't first appear under its final name with the download's
  // time.
  setModifiedTime(part, item.taken);
  std::error_code error;
  std::optional<std::filesystem::path> placed;
  {
    // A link where a dated folder should be is refused (ELOOP), so the file never lands where it leads.
    const std::optional<OpenFolder> holder = root_->below(subfolder, true);
    if (holder) placed = placeExclusively(part, NameCandidates(holder->path(), item.name));
    // Copied while holder still exists, because its destructor may change errno.
    if (!placed) error = std::error_code(errno, std::generic_category());
  }
  if (!placed) {
    // A non-empty message ends the whole run; otherwise only this item fails and the thread goes
    // on.
    if (const std::string message = runMessageFor(error.value()); !message.empty()) return failRun(message);
    return finishItem(std::string(error.value() == EEXIST ? kNoFreeName : kWriteFailed), item.name);
  }
  {
    std::lock_guard lock(indexMutex_);
    // Kept relative to the restore folder, with the name the file really got, which may be a
    // numbered one.
    index_->record(item.sha, subfolder / placed->filename());
  }
  finishItem({}, item.name);
  saveIndexEvery(kSaveEvery);
}

void Restore::Run::restoreOne(const RestoreItem& item) {
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.state_.current = item.name;
  }
  owner_.notify();

  const std::filesystem::path subfolder = restoreSubfolder(item.taken, item.takenOffset);
  // Hashes are unique within a listing, so no two threads share a part file, and a later run looks
  // under the same name.
  const std::filesystem::path part = work_ / (item.sha + ".part");
  if (alreadyHere(item, subfolder)) {
    ::unlink(part.c_str());  // left by a run that ended between placing the file and removing its old name
    return finishItem({}, item.name);
  }

  const DownloadOutcome outcome =
      downloadOriginal({*hub_, item, part, options_.piece, [this] { return stopping(); },
                        [this](std::int64_t bytes) {
                          {
                            std::lock_guard lock(owner_.mutex_);
                            owner_.state_.bytes += bytes;
                          }
                          owner_.notify();
                        }});
  switch (outcome.kind) {
    case DownloadOutcome::Kind::Done:
      return place(item, part, subfolder);
    case DownloadOutcome::Kind::Failed:
      return finishItem(outcome.reason, item.name);
    // The run is ending, so the item is counted neither as done nor as failed.
    case DownloadOutcome::Kind::Stopped:
      return;
    case DownloadOutcome::Kind::RunFailed:
      return failRun(outcome.reason);
  }
}

}  // namespace lumisafe
