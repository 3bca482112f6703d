#pragma once

#include <webkit/webkit.h>

namespace lumisafe {

// The page's window.__haptic(): injected at document start into the main frame only, posting to the "haptic"
// message handler.
inline constexpr const char* kHapticScript =
    "window.__haptic = function () { window.webkit.messageHandlers.haptic.postMessage(1) }";

void installHapticHandler(WebKitUserContentManager* manager);

}  // namespace lumisafe
