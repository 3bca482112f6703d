#include "app/haptic_handler.hpp"

#include "app/gobject_ptr.hpp"

namespace lumisafe {
namespace {

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

void onTick(WebKitUserContentManager*, JSCValue*, gpointer) {
  // Linux desktops give applications no trackpad haptics, so the tick is accepted and does nothing.
}

}  // namespace

void installHapticHandler(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler(manager, "haptic", nullptr);
  g_signal_connect(manager, "script-message-received::haptic", G_CALLBACK(onTick), nullptr);
  std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
      webkit_user_script_new(kHapticScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace lumisafe
