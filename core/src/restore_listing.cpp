#include "restore_listing.hpp"

#include "common/content_hash.hpp"
#include "hub/status_messages.hpp"
#include "restore_messages.hpp"

#include <glib.h>

#include <memory>
#include <unordered_set>

namespace lumisafe {
namespace {

constexpr int kPageSize = 500;

std::string escaped(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> out(g_uri_escape_string(text.c_str(), nullptr, FALSE), &g_free);
  return out ? std::string(out.get()) : std::string();
}

std::string pagePath(const std::string& cursor) {
  std::string path = "/v1/photos?limit=" + std::to_string(kPageSize);
  if (!cursor.empty()) path += "&cursor=" + escaped(cursor);
  return path;
}

std::string text(const Value& item, const char* key) {
  auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::int64_t> integer(const Value& item, const char* key) {
  auto found = item.find(key);
  if (found == item.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

RestoreListing listLibrary(const HubClient& hub, const std::function<bool()>& stopping) {
  RestoreListing listing;
  std::unordered_set<std::string> seen;
  std::string cursor;
  while (!stopping()) {
    const std::string path = pagePath(cursor);
    DataAnswer answer = hub.data("GET", path);
    std::optional<Value> page = parseJson(answer.bytes);
    if (answer.status == 0) {
      listing.error = std::string(kNoConnection);
    } else if (answer.status == 401) {
      listing.error = std::string(kSignInNeeded);
    } else if (answer.status != 200) {
      listing.error = statusMessage(answer.status, path, page.value_or(Value::object())).value_or("");
    } else if (!page || !page->is_object() || !page->contains("items") || !(*page)["items"].is_array()) {
      listing.error = std::string(kBadAnswer);
    }
    if (!listing.error.empty()) return listing;

    for (const Value& item : (*page)["items"]) {
      if (!item.is_object()) continue;
      RestoreItem entry{text(item, "sha"), text(item, "name"), integer(item, "taken").value_or(0),
                        integer(item, "size").value_or(-1)};
      // Older hubs leave it out, and a zone past 16 hours from UTC is none: either way, unknown.
      const std::optional<std::int64_t> offset = integer(item, "takenOffset");
      if (offset && *offset >= -16 * 60 && *offset <= 16 * 60) entry.takenOffset = static_cast<int>(*offset);
      if (!isContentHash(entry.sha) || entry.size < 0) {
        listing.unreadable.push_back(entry.name.empty() ? entry.sha : entry.name);
      } else if (seen.insert(entry.sha).second) {
        listing.items.push_back(std::move(entry));
      }
    }
    const std::string next = text(*page, "next");
    // A hub that hands back the same cursor would keep this walk going for ever.
    if (next.empty() || next == cursor) break;
    cursor = next;
  }
  return listing;
}

}  // namespace lumisafe
