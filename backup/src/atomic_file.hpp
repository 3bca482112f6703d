#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// Replaces `target` with `bytes` so that a crash at any moment leaves either the old or the new content
// whole: a temporary file in the same folder, flushed to disk, then renamed over the target. False on any
// failure, which leaves the target as it was.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The whole file, or none when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace lumisafe
