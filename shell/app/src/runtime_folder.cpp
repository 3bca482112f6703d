/*
 * Makes sure XDG_RUNTIME_DIR names an existing directory, falling back to one under the support
 * folder.
 */
#include "app/runtime_folder.hpp"

#include <cstdlib>
#include <sys/stat.h>

namespace lumisafe {

void ensureRuntimeFolder(const Environment& environment) {
  if (auto found = environment.find("XDG_RUNTIME_DIR"); found != environment.end() && !found->second.empty()) {
    std::error_code error;
    if (std::filesystem::is_directory(found->second, error)) return;
  }
  const std::filesystem::path folder = supportFolder(environment) / "runtime";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The variable is set only once the folder exists with owner-only access; otherwise the
  // environment stays as it was.
  if (error || ::chmod(folder.c_str(), 0700) != 0) return;
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace lumisafe
