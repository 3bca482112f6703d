/*
 * Decides whether drawing goes through the GPU. chooseRendering probes the device folder, exports
 * GSK_RENDERER when GTK should draw in software, and returns the probe's answer for its caller to
 * use.
 */
#include "app/rendering.hpp"

#include <cstdlib>

namespace lumisafe {

bool hasGpu(const std::filesystem::path& devices) {
  std::error_code error;
  // A missing or unreadable folder sets error and ends the loop instead of throwing.
  for (std::filesystem::directory_iterator it(devices / "dri", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  error.clear();
  // NVIDIA's driver without its DRM module offers OpenGL through its own devices only.
  return std::filesystem::exists(devices / "nvidiactl", error);
}

std::optional<std::string> gtkRenderer(const Environment& environment, bool gpu) {
  if (gpu) return std::nullopt;
  // A renderer the user named is kept; an empty variable counts as unset.
  if (auto named = environment.find("GSK_RENDERER"); named != environment.end() && !named->second.empty())
    return std::nullopt;
  return "cairo";
}

bool chooseRendering(const Environment& environment) {
  const bool gpu = hasGpu();
  if (const auto renderer = gtkRenderer(environment, gpu)) ::setenv("GSK_RENDERER", renderer->c_str(), 1);
  return gpu;
}

}  // namespace lumisafe
