#include "app/scheme_request.hpp"

#include "app/gobject_ptr.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

namespace lumisafe {
namespace {

constexpr const char* kScheme = "photo";

GObjectPtr<WebKitURISchemeRequest> lockRequest(GWeakRef* ref) {
  return adopt(static_cast<WebKitURISchemeRequest*>(g_weak_ref_get(ref)));
}

// Lives as long as WebKit's request object and tells the router when that object goes.
struct RequestWatch {
  std::weak_ptr<SchemeRouter> router;
  SchemeRouter::RequestId id;
};

void onRequestGone(gpointer data, GObject*) {
  std::unique_ptr<RequestWatch> watch(static_cast<RequestWatch*>(data));
  // Also called after an answer; the router ignores a stop for a request it is not fetching.
  if (auto router = watch->router.lock()) router->stop(watch->id);
}

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  static std::atomic<SchemeRouter::RequestId> next{1};
  const std::shared_ptr<SchemeRouter>& router = *static_cast<std::shared_ptr<SchemeRouter>*>(data);
  const SchemeRouter::RequestId id = next++;
  g_object_weak_ref(G_OBJECT(request), onRequestGone, new RequestWatch{router, id});
  router->start(id, webkit_uri_scheme_request_get_uri(request), std::make_shared<SchemeRequestResponder>(request));
}

}  // namespace

SchemeRequestResponder::SchemeRequestResponder(WebKitURISchemeRequest* request) {
  g_weak_ref_init(&request_, request);
}

SchemeRequestResponder::~SchemeRequestResponder() { g_weak_ref_clear(&request_); }

void SchemeRequestResponder::respond(int status, const Headers& headers) {
  status_ = status;
  headers_ = headers;
}

void SchemeRequestResponder::send(std::string_view bytes) { body_.append(bytes); }

void SchemeRequestResponder::sendOwned(std::string bytes) {
  if (body_.empty()) body_ = std::move(bytes);
  else body_.append(bytes);
}

void SchemeRequestResponder::sendFile(std::shared_ptr<FileDescriptor> file) { file_ = std::move(file); }

void SchemeRequestResponder::finish() {
  GObjectPtr<WebKitURISchemeRequest> request = lockRequest(&request_);
  if (!request) return;
  if (file_) {
    // The stream reads the file as WebKit asks for it, so an original of any size is never held whole; its
    // own descriptor keeps the file readable even if the cache lets it go meanwhile.
    struct stat info {};
    FileDescriptor own(::fcntl(file_->get(), F_DUPFD_CLOEXEC, 0));
    if (!own || ::fstat(own.get(), &info) != 0) {
      fail();
      return;
    }
    answer(request.get(), adopt(g_unix_input_stream_new(own.release(), TRUE)), static_cast<gint64>(info.st_size));
    return;
  }
  // The stream owns the body from here on, without a copy: the GBytes frees it.
  std::string* body = std::make_unique<std::string>(std::move(body_)).release();
  const gint64 size = static_cast<gint64>(body->size());
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
                                 body),
      &g_bytes_unref);
  answer(request.get(), adopt(g_memory_input_stream_new_from_bytes(bytes.get())), size);
}

void SchemeRequestResponder::answer(WebKitURISchemeRequest* request, const GObjectPtr<GInputStream>& stream,
                                    gint64 size) {
  GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status_), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers_) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void SchemeRequestResponder::fail() {
  GObjectPtr<WebKitURISchemeRequest> request = lockRequest(&request_);
  if (!request) return;
  std::unique_ptr<GError, decltype(&g_error_free)> error(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "File not found"), &g_error_free);
  webkit_uri_scheme_request_finish_error(request.get(), error.get());
}

void registerPhotoScheme(WebKitWebContext* context, std::shared_ptr<SchemeRouter> router) {
  webkit_web_context_register_uri_scheme(
      context, kScheme, onRequest, new std::shared_ptr<SchemeRouter>(std::move(router)),
      [](gpointer data) { delete static_cast<std::shared_ptr<SchemeRouter>*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace lumisafe
