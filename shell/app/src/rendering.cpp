#include "app/rendering.hpp"

#include <cstdlib>
#include <string_view>

namespace lumisafe {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool hasGpu(const std::filesystem::path& devices) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
    const std::string name = entry.path().filename().string();
    if (startsWith(name, "renderD") || startsWith(name, "card")) return true;
  }
  // NVIDIA's driver without its DRM module offers OpenGL through its own devices only.
  return std::filesystem::exists(devices / "nvidiactl", error);
}

std::optional<std::string> gtkRenderer(const Environment& environment, bool gpu) {
  if (gpu) return std::nullopt;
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
