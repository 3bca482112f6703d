#pragma once

#include "core/restore.hpp"
#include "open_folder.hpp"
#include "restore_index.hpp"
#include "restore_listing.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumisafe {

// One restore from start to end: the listing is read, then `jobs` threads take items in turn.
class Restore::Run {
 public:
  Run(Restore& owner, std::shared_ptr<HubClient> hub, std::filesystem::path folder, RestoreOptions options);
  void execute();

 private:
  bool prepareFolder();
  void work();
  void restoreOne(const RestoreItem& item);
  // Whether the item's file is already in the folder, whole: under the index's name, or (when the index was
  // not saved in time) under one of its own names.
  bool alreadyHere(const RestoreItem& item, const std::filesystem::path& subfolder);
  bool matches(const std::filesystem::path& file, const RestoreItem& item) const;
  void place(const RestoreItem& item, const std::filesystem::path& part,
             const std::filesystem::path& subfolder);

  void finishItem(const std::string& failure, const std::string& name);
  void failRun(const std::string& message);
  bool stopping() const;
  void saveIndexEvery(std::size_t records);

  Restore& owner_;
  const std::shared_ptr<HubClient> hub_;
  const std::filesystem::path folder_;
  // Below the folder every step is opened without following links, so a link planted inside leads no file
  // elsewhere; these name the open folders.
  std::optional<OpenFolder> root_;
  std::optional<OpenFolder> workFolder_;  // the hidden folder of partial files and the index
  std::filesystem::path work_;
  const RestoreOptions options_;

  RestoreListing listing_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex indexMutex_;
  std::unique_ptr<RestoreIndex> index_;
};

}  // namespace lumisafe
