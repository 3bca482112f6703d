#pragma once

#include "core/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// How the window and the page are drawn. With a GPU, GTK and WebKit draw through OpenGL, their defaults. A
// machine without one (a virtual machine with no virtual GPU, a virtual or remote X server) has only a software
// OpenGL that emulates the GPU on the processor: it spends seconds compiling shaders before the first frame
// and more processor time on every frame than drawing on the processor directly, so both draw on it directly.

// Whether `devices` (normally /dev) holds a GPU: a DRM node, or NVIDIA's own device.
bool hasGpu(const std::filesystem::path& devices = "/dev");

// The GTK renderer to ask for through GSK_RENDERER before GTK starts, or none for GTK's own choice. A renderer
// the user names in GSK_RENDERER is kept.
std::optional<std::string> gtkRenderer(const Environment& environment, bool gpu);

// Sets GSK_RENDERER as gtkRenderer() says and returns hasGpu(). Changes the environment: call before any thread
// starts and before GTK does.
bool chooseRendering(const Environment& environment);

}  // namespace lumisafe
