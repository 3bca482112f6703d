/*
 * Builds the web view for the page and confines its navigation to the page's own scheme.
 * createWebView prepares the session, context, content manager and settings, constructs the view
 * from them, then attaches the bridge and the signal handlers. It loads nothing itself: loadPage
 * does that, and runs again when the web process ends.
 */
#include "app/web_view.hpp"

#include "app/bridge_handler.hpp"
#include "app/haptic_handler.hpp"
#include "app/navigation_policy.hpp"
#include "app/scheme_request.hpp"

namespace lumisafe {
namespace {

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // The cast below holds only for these two types; a response decision is an object of another
  // class.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A missing action, request or address counts as not allowed, so the navigation is dropped.
  if (uri && navigationAllowed(uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision is made, so its default handler does not run.
  return TRUE;
}

void onWebProcessEnded(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer) {
  // The page starts afresh; the bridge and the scheme are the web view's and survive the process.
  loadPage(web);
}

}  // namespace

GObjectPtr<WebKitWebView> createWebView(const WebViewSetup& setup) {
  GObjectPtr<WebKitNetworkSession> session =
      adopt(webkit_network_session_new(setup.dataFolder.c_str(), setup.cacheFolder.c_str()));
  GObjectPtr<WebKitWebContext> context = adopt(webkit_web_context_new());
  registerPhotoScheme(context.get(), setup.router);

  GObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  installHapticHandler(content.get());

  GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
  if (setup.inspectable) webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  if (!setup.accelerated)
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context, session and content manager can be given only at construction, so they have to be
  // ready by now.
  GObjectPtr<WebKitWebView> web = retain(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session", session.get(), "user-content-manager",
      content.get(), "settings", settings.get(), nullptr)));
  installBridgeHandler(web.get(), setup.dispatcher);

  // Zero alpha lets whatever lies behind the view show where the page paints no background.
  const GdkRGBA transparent = {0, 0, 0, 0};
  webkit_web_view_set_background_color(web.get(), &transparent);
  g_signal_connect(web.get(), "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(web.get(), "web-process-terminated", G_CALLBACK(onWebProcessEnded), nullptr);
  return web;
}

void loadPage(WebKitWebView* web) { webkit_web_view_load_uri(web, kPageAddress); }

}  // namespace lumisafe
