#include "route_table.hpp"

#include "http_reply.hpp"
#include "common/content_hash.hpp"
#include "request_log.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace lumisafe::server {
namespace {

enum class Access { Anyone, SignedIn };

struct Route {
  const char* method;
  const char* pattern;  // a capture, where present, is a content hash
  Access access;
  RouteHandler handler;
};

// The hub's HTTP interface.
const Route kRoutes[] = {
    {"POST", "/v1/auth/register", Access::Anyone, registerAccount},
    {"POST", "/v1/auth/login", Access::Anyone, signIn},
    {"POST", "/v1/logout", Access::SignedIn, signOut},
    {"GET", "/v1/me", Access::SignedIn, describeAccount},
    {"GET", "/v1/photos", Access::SignedIn, listPhotos},
    {"GET", "/v1/photos/([^/]*)", Access::SignedIn, sendOriginal},
    {"PUT", "/v1/photos/([^/]*)", Access::SignedIn, storeChunk},
    {"DELETE", "/v1/photos/([^/]*)", Access::SignedIn, removePhoto},
    {"GET", "/v1/photos/([^/]*)/upload", Access::SignedIn, probeUpload},
    {"GET", "/v1/photos/([^/]*)/thumb", Access::SignedIn, sendThumb},
    {"PUT", "/v1/photos/([^/]*)/thumb", Access::SignedIn, storeThumb},
};

// One Content-Length of digits alone, or none. The library reads "12abc" as 12 and uses the first of two,
// which would take part of a body, or of the next request, for the body.
bool plainContentLength(const httplib::Request& request) {
  const std::size_t count = request.get_header_value_count("Content-Length");
  if (count == 0) return true;
  if (count > 1) return false;
  const std::string value = request.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  return !value.empty() && error == std::errc() && end == value.data() + value.size();
}

std::string bearerToken(const httplib::Request& request) {
  constexpr std::string_view kScheme = "Bearer ";
  if (request.get_header_value_count("Authorization") != 1) return {};
  const std::string value = request.get_header_value("Authorization");
  if (value.compare(0, kScheme.size(), kScheme) != 0) return {};
  return value.substr(kScheme.size());
}

void dispatch(const Route& route, HubServices& hub, const httplib::Request& request,
              httplib::Response& response) {
  Call call{request, response, hub, {}, {}, {}};
  requestNote().route = route.pattern;
  if (route.access == Access::SignedIn) {
    call.token = bearerToken(request);
    std::optional<AccountRef> account = hub.sessions.resolve(call.token);
    // Only a token the hub no longer accepts answers 401 here: the client signs the user out on it.
    if (!account) return sendError(response, 401, "Нужно войти заново");
    call.account = std::move(*account);
    requestNote().account = call.account.id;
  }
  if (request.matches.size() > 1) {
    call.sha = request.matches[1].str();
    if (!isContentHash(call.sha))
      return sendError(response, 400, "Хеш в пути должен состоять из 64 строчных шестнадцатеричных цифр");
  }
  route.handler(call);
}

}  // namespace

void installRoutes(httplib::Server& server, HubServices& hub,
                   const std::function<void(const std::string&)>& log) {
  for (const Route& route : kRoutes) {
    auto handler = [&route, &hub](const httplib::Request& request, httplib::Response& response) {
      dispatch(route, hub, request, response);
    };
    const std::string_view method = route.method;
    if (method == "GET")
      server.Get(route.pattern, handler);
    else if (method == "POST")
      server.Post(route.pattern, handler);
    else if (method == "PUT")
      server.Put(route.pattern, handler);
    else if (method == "DELETE")
      server.Delete(route.pattern, handler);
  }
  // Ranges of originals are answered by the route itself; the library's own handling of them is
  // switched off because it reads past the end of the content for a range beyond it.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    const_cast<httplib::Request&>(request).ranges.clear();
    if (!plainContentLength(request)) {
      // The body's end is unknown, so nothing after it on this connection can be read either.
      response.set_header("Connection", "close");
      sendError(response, 400, "Неверный Content-Length");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Statuses the library sets on its own (no route, a body too large, a bad request line) get a JSON body.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const int status = response.status;
        sendError(response, status,
                  status == 404   ? "Не найдено"
                  : status == 413 ? "Слишком большой запрос"
                  : status == 416 ? "Такой части файла нет"
                                  : "Запрос не разобран");
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (log) {
    server.set_logger([log](const httplib::Request& request, const httplib::Response& response) {
      log(requestLine(request, response, requestNote(), std::chrono::system_clock::now(),
                      std::chrono::steady_clock::now()));
    });
  }
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    sendError(response, 500, "Ошибка сервера");
  });
}

}  // namespace lumisafe::server
