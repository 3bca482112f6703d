#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumisafe {

// What a restore folder already holds: content hash -> path relative to the folder, kept as a JSON object in
// one file that is replaced atomically. One owner at a time; not safe to share between threads unguarded.
class RestoreIndex {
 public:
  // Loads the file; a missing or unreadable one is an empty index.
  explicit RestoreIndex(std::filesystem::path file);

  std::optional<std::filesystem::path> find(const std::string& sha) const;
  void record(const std::string& sha, const std::filesystem::path& relative);
  // Records since the last save.
  std::size_t unsaved() const { return unsaved_; }
  // Replaces the file atomically; false when it could not be written (the old file then stays whole).
  bool save();

 private:
  const std::filesystem::path file_;
  std::map<std::string, std::string> entries_;
  std::size_t unsaved_ = 0;
};

}  // namespace lumisafe
