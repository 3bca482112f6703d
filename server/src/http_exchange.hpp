#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <httplib.h>

#include <string>

namespace lumisafe::server {

// The boundary between the parsed HTTP messages and the request and answer the routes work with.

// The request as the routes read it: the path percent-decoded once, the query's parameters, the header
// values exactly as sent, the body, and the client's address.
httplib::Request requestFrom(boost::beast::http::request<boost::beast::http::string_body> message,
                             const std::string& peer, int peerPort);

// The status line and headers of `response`, with its body's length and whether the connection stays.
std::string answerHead(const httplib::Response& response, bool keepAlive);

// Whether a route asked for the connection to end after its answer.
bool wantsClose(const httplib::Response& response);

// {"error": text} with `status`, as the routes answer errors.
void errorAnswer(httplib::Response& response, int status, const std::string& text);

}  // namespace lumisafe::server
