/*
 * Keeps the user's answer on which folders may be read, and the folders it covers. The constructor
 * loads both from a JSON file, a prompt's answer replaces them in memory and then on disk, and the
 * accessors read them under one mutex. An answer that was granted is weighed against the disk each
 * time the status is asked, so access can be lost and regained without a new question. The free
 * functions filter folders and supply default ones.
 */
#include "backup/folder_consent.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace lumisafe {
namespace {

// Listing a folder takes the read permission, reaching the files in it the execute one. The error
// code keeps a failed lookup from throwing; it counts as not readable.
bool readable(const std::filesystem::path& root) {
  std::error_code error;
  return std::filesystem::is_directory(root, error) && ::access(root.c_str(), R_OK | X_OK) == 0;
}

// `done` runs once: when the prompt answers, or when the prompt lets go of the question unanswered.
class PendingQuestion {
 public:
  explicit PendingQuestion(std::function<void()> done) : done_(std::move(done)) {}
  // The prompt's callback shares ownership of this object, so a prompt that drops the callback
  // unanswered ends up here, and `done` runs.
  ~PendingQuestion() { settle(); }
  PendingQuestion(const PendingQuestion&) = delete;
  PendingQuestion& operator=(const PendingQuestion&) = delete;

  // False when it was settled before.
  bool settle() {
    // The exchange lets one caller through, even when two threads settle at once.
    if (settled_.exchange(true)) return false;
    if (done_) done_();
    return true;
  }
  bool settled() const { return settled_.load(); }

 private:
  std::atomic<bool> settled_{false};
  std::function<void()> done_;
};

}  // namespace

FolderConsent::FolderConsent(std::filesystem::path file, std::vector<std::filesystem::path> defaultRoots)
    : file_(std::move(file)), roots_(std::move(defaultRoots)) {
  const std::optional<std::string> text = readFileBytes(file_);
  const std::optional<Value> stored = text ? parseJson(*text) : std::nullopt;
  // With no file, or one that is not a JSON object, the default roots stay and no answer is taken
  // from it.
  if (!stored || !stored->is_object()) return;
  if (auto answer = stored->find("answer"); answer != stored->end() && answer->is_string()) {
    if (*answer == "granted") allowed_ = true;
    if (*answer == "denied") allowed_ = false;
  }
  if (auto roots = stored->find("roots"); roots != stored->end() && roots->is_array()) {
    std::vector<std::filesystem::path> chosen;
    for (const Value& root : *roots) {
      if (root.is_string()) chosen.emplace_back(root.get<std::string>());
    }
    // A stored list without a single string in it leaves the defaults in place.
    if (!chosen.empty()) roots_ = std::move(chosen);
  }
}

LibraryAccess FolderConsent::status() const {
  std::lock_guard lock(mutex_);
  if (!allowed_) return LibraryAccess::notDetermined;
  if (!*allowed_) return LibraryAccess::denied;
  // One readable root is enough. A granted answer reads as denied while none is, for example with
  // the drive unmounted, but the stored answer is not touched.
  return std::any_of(roots_.begin(), roots_.end(), readable) ? LibraryAccess::authorized
                                                             : LibraryAccess::denied;
}

void FolderConsent::request(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done) {
  ask(std::move(prompt), std::move(done), false);
}

void FolderConsent::change(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done) {
  ask(std::move(prompt), std::move(done), true);
}

void FolderConsent::ask(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done, bool again) {
  std::vector<std::filesystem::path> shown;
  {
    std::lock_guard lock(mutex_);
    // An earlier answer, a refusal included, ends a plain request without a prompt; `again` is
    // what lets the user change it.
    if ((allowed_ && !again) || !prompt) {
      if (done) done();
      return;
    }
    // Copied so that the lock is free while the prompt runs: its answer takes the same mutex in
    // record().
    shown = roots_;
  }
  shown = existingFolders(shown);
  auto pending = std::make_shared<PendingQuestion>(std::move(done));
  // The question may outlive this object; the answer then goes nowhere, and `done` still runs.
  std::weak_ptr<FolderConsent> self = weak_from_this();
  prompt->ask(shown, [self, pending, shown](ConsentAnswer answer) {
    if (pending->settled()) return;
    // Allowing what was shown allows only what exists of it.
    if (answer.allowed && answer.roots.empty()) answer.roots = shown;
    // Recorded before settling, so that `done` already finds the new answer when it asks for the
    // status.
    if (auto consent = self.lock()) consent->record(answer);
    pending->settle();
  });
}

void FolderConsent::record(const ConsentAnswer& answer) {
  std::lock_guard lock(mutex_);
  allowed_ = answer.allowed;
  // An answer that names no folder, such as a plain refusal, keeps the previous roots, which the
  // next question then offers again.
  if (!answer.roots.empty()) roots_ = answer.roots;
  Value stored = {{"answer", answer.allowed ? "granted" : "denied"}, {"roots", Value::array()}};
  for (const auto& root : roots_) stored["roots"].push_back(root.string());
  try {
    std::error_code ignored;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ignored);
    // Comes after the change in memory, which therefore holds for this process whatever becomes of
    // the file.
    replaceFileAtomically(file_, toJson(stored));
  } catch (const Value::exception&) {
    // A folder name that is not UTF-8 cannot be kept; the answer holds for this process.
  }
}

// The roots whatever the answer, even before there is one; folders() and readableRoots() give them
// out only once access is granted.
std::vector<std::filesystem::path> FolderConsent::roots() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

std::vector<std::filesystem::path> FolderConsent::folders() const {
  std::lock_guard lock(mutex_);
  // `allowed_` has three states, and comparing with true leaves out both a refusal and no answer
  // yet.
  return allowed_ == true ? roots_ : std::vector<std::filesystem::path>{};
}

std::vector<std::filesystem::path> FolderConsent::readableRoots() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> roots;
  if (allowed_ != true) return roots;
  std::copy_if(roots_.begin(), roots_.end(), std::back_inserter(roots), readable);
  return roots;
}

std::vector<std::filesystem::path> existingFolders(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> existing;
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(existing), [](const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
  });
  return existing;
}

std::vector<std::filesystem::path> defaultLibraryRoots() {
  const std::filesystem::path home = g_get_home_dir();
  std::vector<std::filesystem::path> roots;
  for (const auto& [directory, fallback] :
       {std::pair{G_USER_DIRECTORY_PICTURES, "Pictures"}, std::pair{G_USER_DIRECTORY_VIDEOS, "Videos"}}) {
    // Null when the user's configuration names no such folder; the fallback is then `Pictures` or
    // `Videos` under the home folder.
    const char* configured = g_get_user_special_dir(directory);
    std::filesystem::path root = configured ? std::filesystem::path(configured) : home / fallback;
    // user-dirs points a folder the user does not want at the home folder itself; never read all of it.
    if (root.lexically_normal() != home.lexically_normal()) roots.push_back(std::move(root));
  }
  // Empty when both folders point at the home folder.
  return roots;
}

}  // namespace lumisafe
