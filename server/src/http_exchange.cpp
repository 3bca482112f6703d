/*
 * Translates between Boost.Beast messages and the httplib types. A parsed message becomes a
 * request with its path and query decoded, while a response is turned into its head only, so the
 * caller sends the body separately.
 */
#include "http_exchange.hpp"

#include "http_reply.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

namespace lumisafe::server {

namespace http = boost::beast::http;

httplib::Request requestFrom(http::request<http::string_body> message, const std::string& peer, int peerPort) {
  httplib::Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  const std::size_t query = request.target.find('?');
  // The query is cut off before decoding, so an encoded %3F stays in the path. Without a '?',
  // substr takes the whole target. The false keeps '+' as a plus sign.
  request.path = httplib::detail::decode_url(request.target.substr(0, query), false);
  if (query != std::string::npos) httplib::detail::parse_query_text(request.target.substr(query + 1), request.params);
  for (const auto& field : message)
    request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  request.remote_addr = peer;
  request.remote_port = peerPort;
  return request;
}

std::string answerHead(const httplib::Response& response, bool keepAlive) {
  http::response<http::empty_body> head;
  head.version(11);
  head.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) {
    // keep_alive below decides this header, so a route's own value must not be copied beside it.
    if (http::string_to_field(name) == http::field::connection) continue;
    // insert, unlike set, keeps repeated headers of one name.
    head.insert(name, value);
  }
  // With a content provider the body string is not what gets sent, so the declared length is used.
  head.content_length(response.content_provider_ ? response.content_length_ : response.body.size());
  head.keep_alive(keepAlive);
  std::ostringstream text;
  text << head.base();
  return std::move(text).str();
}

bool wantsClose(const httplib::Response& response) {
  return response.get_header_value("Connection") == "close";
}

void errorAnswer(httplib::Response& response, int status, const std::string& text) {
  sendError(response, status, text);
}

}  // namespace lumisafe::server
