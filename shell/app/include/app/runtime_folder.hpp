#pragma once

#include "core/platform.hpp"

#include <filesystem>

namespace lumisafe {

// Honours XDG_RUNTIME_DIR when the session has one. Without it GLib and WebKit would put their sockets in the
// user's cache folder, so a private folder inside the application's support folder takes its place.
// Changes the environment: call before any thread starts.
void ensureRuntimeFolder(const Environment& environment);

}  // namespace lumisafe
