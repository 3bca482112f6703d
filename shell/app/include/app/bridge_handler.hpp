#pragma once

#include "app/gobject_ptr.hpp"
#include "bridge/bridge_dispatcher.hpp"
#include "common/json.hpp"

#include <webkit/webkit.h>

#include <memory>

namespace lumisafe {

// Registers the "photo" message handler with reply in the page's world of `web` and runs every message
// through the dispatcher; each reply goes back to the page's pending promise as a value or as an error text.
// Main thread. The handler lives as long as the web view: a reply that comes after the web view has gone
// is dropped.
void installBridgeHandler(WebKitWebView* web, std::shared_ptr<BridgeDispatcher> dispatcher);

// The page's value as a bridge value, through JSON so that integers, doubles, booleans and null keep their
// kinds. Null when the value has no JSON form (undefined, a function).
Value bridgeValueFromJs(JSCValue* value);

// A bridge value as a value of `context`. Strings that are not valid UTF-8 are mended rather than dropped.
GObjectPtr<JSCValue> jsFromBridgeValue(JSCContext* context, const Value& value);

// A reply's value as a value of `context`; a reply that came as JSON text is read from that text as it
// stands.
GObjectPtr<JSCValue> jsFromReply(JSCContext* context, const ReplyValue& reply);

}  // namespace lumisafe
