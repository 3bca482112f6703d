#pragma once

#include "backup/library_authorization.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumisafe {

// The folder library's consent: Lumisafe reads the chosen folders only after the user allowed it. The answer
// and the folders are kept in a small JSON file in the support folder.
//
// Status: not determined before an answer; authorized after consent while at least one folder can be read;
// denied after a refusal, or when no folder can be read. Hold it by std::shared_ptr.
class FolderConsent final : public LibraryAuthorization, public std::enable_shared_from_this<FolderConsent> {
 public:
  // `file`: where the answer is kept; `defaultRoots`: the folders offered before the user chose any.
  FolderConsent(std::filesystem::path file, std::vector<std::filesystem::path> defaultRoots);

  LibraryAccess status() const override;
  // The prompt is shown only the folders that exist now: a default such as ~/Videos that was never made
  // would only be a folder to allow that cannot be read.
  void request(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done) override;
  void change(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done) override;
  std::vector<std::filesystem::path> folders() const override;

  // Records an answer given some other way (the command-line front end's option). Failing to keep it on disk
  // is silent; it holds for this process.
  void record(const ConsentAnswer& answer);

  // The chosen folders, or the defaults before any were chosen.
  std::vector<std::filesystem::path> roots() const;
  // The folders the library may read now: the readable chosen ones, and none without consent.
  std::vector<std::filesystem::path> readableRoots() const;

 private:
  void ask(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done, bool again);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::optional<bool> allowed_;
  std::vector<std::filesystem::path> roots_;
};

// Those of `folders` that are folders on disk now, in the same order.
std::vector<std::filesystem::path> existingFolders(const std::vector<std::filesystem::path>& folders);

// The user's Pictures and Videos folders (XDG user directories), those that are set.
std::vector<std::filesystem::path> defaultLibraryRoots();

}  // namespace lumisafe
