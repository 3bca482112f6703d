#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The whole content of a regular file; none when it is missing, not a regular file, or unreadable.
std::optional<std::string> readFileBytes(const std::filesystem::path& path);
// The same for a path already in text form, which spares parsing it into components.
std::optional<std::string> readFileBytes(const char* path);

// Replaces `path` in one step: the bytes go to a temporary file in the same folder, are flushed to
// disk and renamed over the old file, so a crash leaves the old or the new content whole.
// `mode` gives the new file's permissions. False when anything fails (the old file is then untouched).
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace lumisafe
