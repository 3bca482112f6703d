#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// Where an item goes inside the restore folder: "YYYY/MM" of `taken` in the zone it was taken in
// (`offsetMinutes` east of UTC) when known, else in local time; "Без даты" without a date.
std::filesystem::path restoreSubfolder(std::int64_t taken, std::optional<int> offsetMinutes = std::nullopt);

// The names an item may take in `folder`, in order: the safe form of the hub's name, then its numbered
// candidates ("IMG 2.jpg", ...), each cut to the folder's longest name with its extension kept. A fixed
// number of them, so every walk over them ends.
class NameCandidates {
 public:
  NameCandidates(std::filesystem::path folder, const std::string& hubName);
  // The counter-th name (1: the plain name), or none past the last.
  std::optional<std::filesystem::path> operator[](int counter) const;

 private:
  std::filesystem::path folder_;
  std::string base_;
  std::size_t most_;
};

// Sets the file's modification time to `taken` (ms since 1970); items without a date keep theirs.
bool setModifiedTime(const std::filesystem::path& file, std::int64_t taken);

// Moves `part` to the first free candidate without ever replacing a file, and returns where it went.
// None with errno set when it could not be placed (EEXIST: every candidate is taken).
std::optional<std::filesystem::path> placeExclusively(const std::filesystem::path& part,
                                                      const NameCandidates& names);

}  // namespace lumisafe
