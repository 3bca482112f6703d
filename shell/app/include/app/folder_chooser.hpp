#pragma once

#include "bridge/bridge_dispatcher.hpp"

#include <gtk/gtk.h>

namespace lumisafe {

// The window's answer to "which folder?": a folder chooser over the application's active window. Cancelling
// or closing it answers none. Holds the application weakly; main thread.
BridgeDispatcher::FolderChooser folderChooser(GtkApplication* app);

}  // namespace lumisafe
