/*
 * Checks the two steps that choose a GTK renderer: hasGpu looks through a devices folder, and
 * gtkRenderer turns its answer and the environment into a renderer name or none. The folders are
 * built from plain files, so no real device is needed.
 */
#include "app/rendering.hpp"

#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumisafe {
namespace {

using testing::Sandbox;
using testing::writeFile;

// A "dri" folder alone, or one holding only "by-path", is not enough: it takes a card or render
// node inside. "nvidia-modeset" by itself does not count either.
TEST(Rendering, AGpuIsADrmNodeOrNvidiasOwnDevice) {
  struct Case {
    std::vector<const char*> entries;  // under the devices folder; a trailing "/" makes a folder
    bool gpu;
  } cases[] = {
      {{}, false},
      {{"null", "tty0", "input/"}, false},
      {{"dri/"}, false},
      {{"dri/by-path/"}, false},
      {{"dri/renderD128"}, true},
      {{"dri/card0"}, true},
      {{"dri/by-path/", "dri/card1", "dri/renderD129"}, true},
      {{"nvidiactl", "nvidia0"}, true},
      {{"nvidia-modeset"}, false},
  };
  for (const Case& c : cases) {
    Sandbox devices;
    std::string listed;
    for (const std::string entry : c.entries) {
      listed += entry + " ";
      if (entry.ends_with('/')) std::filesystem::create_directories(devices / entry);
      else {
        // An entry such as "dri/card0" needs its folder before the file can be written.
        std::filesystem::create_directories((devices / entry).parent_path());
        writeFile(devices / entry, "");
      }
    }
    EXPECT_EQ(hasGpu(devices.path()), c.gpu) << "devices: " << listed;
  }
  EXPECT_FALSE(hasGpu(Sandbox().path() / "missing"));
}

// An empty GSK_RENDERER counts as unset, so without a GPU it still gives "cairo".
TEST(Rendering, CairoOnlyWithoutAGpuAndWithoutTheUsersOwnChoice) {
  struct Case {
    Environment environment;
    bool gpu;
    std::optional<std::string> renderer;
  } cases[] = {
      {{}, true, std::nullopt},
      {{}, false, "cairo"},
      {{{"GSK_RENDERER", "ngl"}}, false, std::nullopt},
      {{{"GSK_RENDERER", "vulkan"}}, true, std::nullopt},
      {{{"GSK_RENDERER", ""}}, false, "cairo"},
      {{{"HOME", "/home/anna"}}, false, "cairo"},
  };
  for (const Case& c : cases) {
    const auto named = c.environment.find("GSK_RENDERER");
    EXPECT_EQ(gtkRenderer(c.environment, c.gpu), c.renderer)
        << "gpu " << c.gpu << ", GSK_RENDERER " << (named == c.environment.end() ? "unset" : "'" + named->second + "'");
  }
}

}  // namespace
}  // namespace lumisafe
