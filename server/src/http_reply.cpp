/*
 * Fills a response with JSON; errors take the same path, so they too carry no-store and are not
 * cached.
 */
#include "http_reply.hpp"

namespace lumisafe::server {

void sendJson(httplib::Response& response, int status, const Value& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(toJsonLenient(body), "application/json");
}

void sendError(httplib::Response& response, int status, const std::string& text) {
  sendJson(response, status, Value{{"error", text}});
}

}  // namespace lumisafe::server
