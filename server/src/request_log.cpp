/*
 * Builds the text of a request's log line from the request, its answer and a note kept per thread.
 * Code that runs on the thread fills that note through requestNote(), while requestLine() takes a
 * note as an argument, so its caller decides which one is logged.
 */
#include "request_log.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace lumisafe::server {
namespace {

// The view returned points into the static list and not into the argument, so it outlives the
// request. The match is exact: "get" gives "?".
std::string_view methodOf(const std::string& method) {
  static constexpr std::array<std::string_view, 9> kKnown = {"GET",     "HEAD",  "POST",  "PUT",    "DELETE",
                                                             "OPTIONS", "PATCH", "TRACE", "CONNECT"};
  for (const std::string_view known : kKnown)
    if (method == known) return known;
  return "?";
}

// The pattern as a reader knows it: "/v1/photos/{sha}" for the table's "/v1/photos/([^/]*)".
std::string routeOf(const char* pattern) {
  if (!pattern) return "-";
  constexpr std::string_view kCapture = "([^/]*)";
  std::string route = pattern;
  // Only the first capture is replaced; a pattern without one passes unchanged.
  if (const auto at = route.find(kCapture); at != std::string::npos)
    route.replace(at, kCapture.size(), "{sha}");
  return route;
}

std::string utcText(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  // Three digits keep the leading zeros: 1234007 ms is second 1234 and ".007Z".
  std::snprintf(text.data() + length, text.size() - length, ".%03dZ", static_cast<int>(ms % 1000));
  return text.data();
}

}  // namespace

RequestNote& requestNote() {
  // Built at the thread's first call, so `start` holds that moment until a new note is assigned.
  thread_local RequestNote note;
  return note;
}

std::string requestLine(const httplib::Request& request, const httplib::Response& response,
                        const RequestNote& note, std::chrono::system_clock::time_point now,
                        std::chrono::steady_clock::time_point end) {
  // A streamed answer comes from its provider and not from `body`, so its declared length is
  // taken.
  const std::size_t bytes = response.content_provider_ ? response.content_length_ : response.body.size();
  // Measured on the steady clock, so setting the wall clock does not distort it.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - note.start).count();
  std::string line = utcText(now);
  line += ' ';
  line += note.account > 0 ? std::to_string(note.account) : "-";
  line += ' ';
  line += methodOf(request.method);
  line += ' ' + routeOf(note.route) + ' ' + std::to_string(response.status) + ' ' + std::to_string(bytes) +
          ' ' + std::to_string(ms) + "ms";
  return line;
}

}  // namespace lumisafe::server
