/*
 * Locates the running program and its resources folder. A non-empty LUMISAFE_RESOURCES wins;
 * otherwise share/lumisafe is looked for beside the executable and then in each folder above it.
 */
#include "core/platform.hpp"

namespace lumisafe {

std::filesystem::path currentExecutable() {
  std::error_code failed;
  auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::path() : path;
}

std::filesystem::path resourcesFolder(const Environment& environment, const std::filesystem::path& executable) {
  if (auto found = environment.find("LUMISAFE_RESOURCES"); found != environment.end() && !found->second.empty()) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(found->second, ignored);
    return absolute.empty() ? std::filesystem::path(found->second) : absolute;
  }
  const auto relative = std::filesystem::path("share") / "lumisafe";
  const auto start = executable.parent_path();
  for (auto folder = start; !folder.empty(); folder = folder.parent_path()) {
    std::error_code ignored;
    if (std::filesystem::is_directory(folder / relative, ignored)) return folder / relative;
    // The root is its own parent, so without this the loop would never end.
    if (folder == folder.parent_path()) break;
  }
  // Nothing was found, so the usual layout is assumed: /opt/x/bin/app gives /opt/x/share/lumisafe,
  // which may not exist.
  return start.parent_path() / relative;
}

}  // namespace lumisafe
