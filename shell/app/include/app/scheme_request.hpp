#pragma once

#include "app/gobject_ptr.hpp"
#include "bridge/scheme_router.hpp"

#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace lumisafe {

// Answers one photo:// request of the web view. It holds the request only weakly: WebKit keeps its own reference
// while it still wants the answer and drops it when the page abandons the load, so an answer to a request that is
// gone is simply not sent.
class SchemeRequestResponder final : public SchemeResponder {
 public:
  explicit SchemeRequestResponder(WebKitURISchemeRequest* request);
  ~SchemeRequestResponder() override;
  SchemeRequestResponder(const SchemeRequestResponder&) = delete;
  SchemeRequestResponder& operator=(const SchemeRequestResponder&) = delete;

  void respond(int status, const Headers& headers) override;
  void send(std::string_view bytes) override;
  void sendOwned(std::string bytes) override;
  void sendFile(std::shared_ptr<FileDescriptor> file) override;
  void finish() override;
  void fail() override;

 private:
  void answer(WebKitURISchemeRequest* request, const GObjectPtr<GInputStream>& stream, gint64 size);

  GWeakRef request_;
  int status_ = 200;
  Headers headers_;
  std::string body_;
  std::shared_ptr<FileDescriptor> file_;  // streamed in place of the body
};

// Serves the scheme "photo" of `context` through `router`, registered as secure and CORS-enabled so that the page
// is a secure context and may fetch its own scheme. A request WebKit abandons is reported to the router as
// stopped when WebKit lets go of it.
void registerPhotoScheme(WebKitWebContext* context, std::shared_ptr<SchemeRouter> router);

}  // namespace lumisafe
