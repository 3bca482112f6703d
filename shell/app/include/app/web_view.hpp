#pragma once

#include "app/gobject_ptr.hpp"
#include "bridge/bridge_dispatcher.hpp"
#include "bridge/scheme_router.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>

namespace lumisafe {

inline constexpr const char* kPageAddress = "photo://app/index.html";

struct WebViewSetup {
  std::filesystem::path dataFolder;   // WebKit's own storage; inside the application's folders
  std::filesystem::path cacheFolder;  // WebKit's own cache; likewise
  std::shared_ptr<SchemeRouter> router;
  std::shared_ptr<BridgeDispatcher> dispatcher;
  bool inspectable = false;
  bool accelerated = true;  // false: the web process draws on the processor, with no OpenGL
};

// The web view that shows the page: photo:// served by the router, the "photo" bridge and the haptic handler
// installed, no background of its own, navigation kept inside the photo scheme, and the page loaded again when
// its web process ends. The page itself is loaded by loadPage().
GObjectPtr<WebKitWebView> createWebView(const WebViewSetup& setup);

void loadPage(WebKitWebView* web);

}  // namespace lumisafe
