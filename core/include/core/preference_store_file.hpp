#pragma once

#include "core/preference_store.hpp"

#include <filesystem>

namespace lumisafe {

// Settings in one JSON object file. The file is read at every read, so another process's
// writes (the window and the command-line front end share it) are seen at once; a missing or
// malformed file reads as empty. Every write replaces the file atomically: a temporary file in
// the same folder, flushed to disk, then renamed over it. A failed write changes nothing.
class FilePreferenceStore final : public PreferenceStore {
 public:
  explicit FilePreferenceStore(std::filesystem::path file);

  void set(const std::string& key, const Value& value) override;
  void remove(const std::string& key) override;

  const std::filesystem::path& file() const { return file_; }

 protected:
  Value stored() const override;

 private:
  const std::filesystem::path file_;
  std::mutex mutex_;  // one read-modify-write at a time within this process
};

}  // namespace lumisafe
