#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace lumisafe::server {

// What a request's log line needs beyond the request and its answer: when it began and what the routes
// learnt of it. The connection keeps it and lends it to the pool thread that runs the route, as that
// thread's note.
struct RequestNote {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const char* route = nullptr;  // the routing table's pattern; none when no route took the request
  std::int64_t account = 0;     // the account it acted for; 0 for none
};

RequestNote& requestNote();

// One line, without its end: "2025-03-01T10:15:42.120Z 7 GET /v1/photos/{sha}/thumb 200 48211 12ms" (time
// in UTC, account id or "-", method, route, status, bytes of the answer's body, milliseconds). The route is
// the table's pattern, never the path: nothing a client sends besides a known method reaches the log, so
// neither a token, a key nor an invitation code, whatever the client put where.
std::string requestLine(const httplib::Request& request, const httplib::Response& response,
                        const RequestNote& note, std::chrono::system_clock::time_point now,
                        std::chrono::steady_clock::time_point end);

}  // namespace lumisafe::server
