#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// Whether the last component of a path read may be a symbolic link. Where others can plant files (the
// picture cache), a link would serve whatever it points at.
enum class Links { follow, refuse };

// The whole content of a regular file; none when it is missing, not a regular file (a folder, a pipe that
// would block, a refused link), or unreadable.
std::optional<std::string> readFileBytes(const std::filesystem::path& path, Links links = Links::follow);
// The same for a path already in text form, which spares parsing it into components.
std::optional<std::string> readFileBytes(const char* path, Links links = Links::follow);

// Replaces `path` in one step: the bytes go to a temporary file in the same folder, are flushed to
// disk and renamed over the old file, so a crash leaves the old or the new content whole.
// `mode` gives the new file's permissions. False when anything fails (the old file is then untouched).
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace lumisafe
