#include "app/bridge_handler.hpp"

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace lumisafe {
namespace {

constexpr const char* kHandlerName = "photo";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

struct SourceUnref {
  void operator()(GSource* source) const { g_source_unref(source); }
};

// Runs `task` on the thread that iterates `context`, where the task, and all it holds, is also let go of.
// Never runs it in place: a worker must not take over the main context to run it there.
void runOn(GMainContext* context, std::function<void()> task) {
  std::unique_ptr<GSource, SourceUnref> idle(g_idle_source_new());
  g_source_set_priority(idle.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      idle.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(idle.get(), context);
}

// The bridge of one web view, which owns it and lets it go when it is disposed, on the main thread.
class BridgeHandler {
 public:
  BridgeHandler(WebKitWebView* web, std::shared_ptr<BridgeDispatcher> dispatcher)
      : web_(web), dispatcher_(std::move(dispatcher)) {}

  // Valid as long as the handler is: the web view owns it.
  WebKitWebView* web() const { return web_; }
  BridgeDispatcher& dispatcher() const { return *dispatcher_; }

 private:
  WebKitWebView* const web_;
  const std::shared_ptr<BridgeDispatcher> dispatcher_;
};

// A weak reference to a GObject: it never keeps the object alive.
class WeakRef {
 public:
  explicit WeakRef(gpointer object) { g_weak_ref_init(&ref_, object); }
  ~WeakRef() { g_weak_ref_clear(&ref_); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  // A reference of our own for the moment, or null once the object has gone.
  template <class T>
  GObjectPtr<T> get() {
    return GObjectPtr<T>(static_cast<T*>(g_weak_ref_get(&ref_)));
  }

 private:
  GWeakRef ref_;
};

// One message's way back to the page: answered once, or dropped when the web view has gone.
//
// A reply value is made in the script context WebKit keeps for messages, the one the message came in:
// WebKit reads the value into that context, and a value of a virtual machine of our own crashes it there.
// That context is WebKit's, shared, and released once it has been idle a while, so it is only ever weakly
// referenced here: holding it past the signal would make us the last owner of its virtual machine and end
// it at some later moment. When it has gone by the time the answer is ready, WebKit makes its next one for
// the result of a script evaluated in the page, and the value is made in that.
//
// WebKit's objects are used and released on the main thread only, wherever the dispatcher happens to let go
// of the last copy of its callback.
class PendingReply {
 public:
  static std::shared_ptr<PendingReply> make(const std::shared_ptr<BridgeHandler>& handler, JSCValue* body,
                                            WebKitScriptMessageReply* reply) {
    return std::shared_ptr<PendingReply>(new PendingReply(handler, body, reply), [](PendingReply* pending) {
      if (pending->onMainThread()) {
        delete pending;
        return;
      }
      GMainContext* main = pending->main_.get();
      runOn(main, [pending] { delete pending; });
    });
  }

  static void answer(const std::shared_ptr<PendingReply>& pending, BridgeReply answer) {
    if (!pending->onMainThread()) {
      runOn(pending->main_.get(),
            [pending, answer = std::move(answer)]() mutable { send(pending, std::move(answer)); });
      return;
    }
    send(pending, std::move(answer));
  }

 private:
  PendingReply(const std::shared_ptr<BridgeHandler>& handler, JSCValue* body, WebKitScriptMessageReply* reply)
      : handler_(handler),
        context_(jsc_value_get_context(body)),
        reply_(webkit_script_message_reply_ref(reply)),
        thread_(std::this_thread::get_id()),
        main_(g_main_context_ref_thread_default()) {}

  bool onMainThread() const { return std::this_thread::get_id() == thread_; }

  static void send(const std::shared_ptr<PendingReply>& pending, BridgeReply answer) {
    std::shared_ptr<BridgeHandler> handler = pending->handler_.lock();
    if (!pending->reply_ || !handler) {  // answered already, or the web view and its page are gone
      pending->reply_.reset();
      return;
    }
    if (answer.error) {
      ReplyPtr reply = std::move(pending->reply_);
      webkit_script_message_reply_return_error_message(reply.get(), answer.error->c_str());
      return;
    }
    if (GObjectPtr<JSCContext> context = pending->context_.get<JSCContext>()) {
      // WebKit still holds it too, so letting go of this reference ends nothing.
      pending->finish(context.get(), answer.value);
      return;
    }
    pending->answer_ = std::move(answer.value);
    webkit_web_view_evaluate_javascript(handler->web(), "0", -1, nullptr, nullptr, nullptr, onFreshContext,
                                        new std::shared_ptr<PendingReply>(pending));
  }

  static void onFreshContext(GObject* web, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingReply>> pending(static_cast<std::shared_ptr<PendingReply>*>(data));
    GError* failure = nullptr;
    GObjectPtr<JSCValue> probe =
        adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web), result, &failure));
    GErrorPtr error(failure);
    PendingReply& self = **pending;
    if (!probe || self.handler_.expired()) {  // the page is gone: nobody waits for the answer
      self.reply_.reset();
      return;
    }
    self.finish(jsc_value_get_context(probe.get()), self.answer_);
  }

  void finish(JSCContext* context, const ReplyValue& value) {
    ReplyPtr reply = std::move(reply_);
    GObjectPtr<JSCValue> made = jsFromReply(context, value);
    webkit_script_message_reply_return_value(reply.get(), made.get());
  }

  const std::weak_ptr<BridgeHandler> handler_;
  WeakRef context_;
  ReplyPtr reply_;
  ReplyValue answer_;  // kept while WebKit is asked for a context
  const std::thread::id thread_;
  const GMainContextPtr main_;
};

gboolean onMessage(WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply,
                   gpointer data) {
  std::shared_ptr<BridgeHandler> handler = lockTarget<BridgeHandler>(data);
  if (!handler) return FALSE;  // the web view has gone; WebKit answers the message itself
  // The body is read here and never kept: its context is WebKit's.
  const Value message = bridgeValueFromJs(body);
  std::shared_ptr<PendingReply> pending = PendingReply::make(handler, body, reply);
  handler->dispatcher().dispatch(
      message, [pending](BridgeReply answer) { PendingReply::answer(pending, std::move(answer)); });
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

void installBridgeHandler(WebKitWebView* web, std::shared_ptr<BridgeDispatcher> dispatcher) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  auto handler = std::make_shared<BridgeHandler>(web, std::move(dispatcher));
  connectWeak(manager, "script-message-with-reply-received::photo", G_CALLBACK(onMessage), handler);
  // The web view holds the only strong reference and lets it go when it is disposed, on the main thread.
  g_object_weak_ref(
      G_OBJECT(web),
      [](gpointer data, GObject*) { delete static_cast<std::shared_ptr<BridgeHandler>*>(data); },
      new std::shared_ptr<BridgeHandler>(std::move(handler)));
}

}  // namespace lumisafe
