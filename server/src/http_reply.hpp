#pragma once

#include "common/json.hpp"

#include <httplib.h>

#include <string>

namespace lumisafe::server {

void sendJson(httplib::Response& response, int status, const Value& body);
// {"error": text}; the client shows an account request's "error" to the user as it stands, so texts are
// written for people.
void sendError(httplib::Response& response, int status, const std::string& text);

}  // namespace lumisafe::server
