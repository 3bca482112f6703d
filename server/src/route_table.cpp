#include "route_table.hpp"

#include "http_reply.hpp"
#include "common/content_hash.hpp"
#include "request_log.hpp"

#include <charconv>
#include <memory>
#include <regex>
#include <vector>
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
    {"GET", "/v1/health", Access::Anyone, reportHealth},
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

void installRoutes(ConnectionServer& server, HubServices& hub,
                   const std::function<void(const std::string&)>& log) {
  struct Compiled {
    const Route& route;
    std::regex pattern;
  };
  auto table = std::make_shared<std::vector<Compiled>>();
  for (const Route& route : kRoutes) table->push_back({route, std::regex(route.pattern)});
  server.setAnswer([table, &hub](httplib::Request& request, httplib::Response& response) {
    try {
      if (!plainContentLength(request)) {
        // The body's end is unknown, so nothing after it on this connection can be read either.
        response.set_header("Connection", "close");
        return sendError(response, 400, "Неверный Content-Length");
      }
      for (const Compiled& entry : *table) {
        // HEAD is answered as GET is, without the body.
        const std::string_view method =
            request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
        if (method != entry.route.method || !std::regex_match(request.path, request.matches, entry.pattern))
          continue;
        dispatch(entry.route, hub, request, response);
        if (response.status < 0) sendError(response, 500, "Ошибка сервера");
        return;
      }
      sendError(response, 404, "Не найдено");
    } catch (...) {
      response = httplib::Response();
      sendError(response, 500, "Ошибка сервера");
    }
  });
  server.setLog(log);
}

}  // namespace lumisafe::server
