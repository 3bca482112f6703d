#include "app/bridge_handler.hpp"

#include <string>

namespace lumisafe {
namespace {

constexpr const char* kHandlerName = "photo";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

gboolean onMessage(WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply, gpointer data) {
  auto& dispatcher = *static_cast<std::shared_ptr<BridgeDispatcher>*>(data);
  // The reply outlives this signal: WebKit answers the page whenever we call it, from the main thread.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply), ReplyUnref());
  std::shared_ptr<JSCContext> context(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(body))),
                                      GObjectUnref());
  dispatcher->dispatch(bridgeValueFromJs(body), [held, context](BridgeReply answer) {
    if (answer.error) {
      webkit_script_message_reply_return_error_message(held.get(), answer.error->c_str());
      return;
    }
    GObjectPtr<JSCValue> value = jsFromReply(context.get(), answer.value);
    webkit_script_message_reply_return_value(held.get(), value.get());
  });
  return TRUE;
}

}  // namespace

Value bridgeValueFromJs(JSCValue* value) {
  std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(value, 0), &g_free);
  if (!json) return Value();
  return parseJson(json.get()).value_or(Value());
}

GObjectPtr<JSCValue> jsFromBridgeValue(JSCContext* context, const Value& value) {
  const std::string json = toJsonLenient(value);
  GObjectPtr<JSCValue> converted = adopt(jsc_value_new_from_json(context, json.c_str()));
  return converted ? std::move(converted) : adopt(jsc_value_new_null(context));
}

GObjectPtr<JSCValue> jsFromReply(JSCContext* context, const ReplyValue& reply) {
  if (const std::string* json = reply.json()) {
    // Already JSON text (the local list): JavaScriptCore reads it once, with no Value made and written
    // between.
    GObjectPtr<JSCValue> converted = adopt(jsc_value_new_from_json(context, json->c_str()));
    return converted ? std::move(converted) : adopt(jsc_value_new_null(context));
  }
  return jsFromBridgeValue(context, reply.value_or(Value()));
}

void installBridgeHandler(WebKitUserContentManager* manager, std::shared_ptr<BridgeDispatcher> dispatcher) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::photo", G_CALLBACK(onMessage),
      new std::shared_ptr<BridgeDispatcher>(std::move(dispatcher)),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<BridgeDispatcher>*>(data); }, GConnectFlags{});
}

}  // namespace lumisafe
