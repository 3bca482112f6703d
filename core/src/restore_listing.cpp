/*
 * Walks the hub's photo listing over HTTP and turns its JSON into restore items. listLibrary
 * requests a page, readListingPage sorts its entries into usable and unreadable ones, and the
 * page's next cursor goes into the following request. The walk ends on an empty cursor, on a stop,
 * or on the first error, whose message is left in the result.
 */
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

// GLib hands the escaped copy to the caller, so the pointer releases it with g_free.
std::string escaped(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> out(g_uri_escape_string(text.c_str(), nullptr, FALSE), &g_free);
  return out ? std::string(out.get()) : std::string();
}

// The first page is asked for without a cursor. Later cursors are the hub's own text, so "a&b"
// goes out as "a%26b" and can't start another parameter.
std::string pagePath(const std::string& cursor) {
  std::string path = "/v1/photos?limit=" + std::to_string(kPageSize);
  if (!cursor.empty()) path += "&cursor=" + escaped(cursor);
  return path;
}

std::string text(const Value& item, const char* key) {
  auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A number written as a string or with a fraction counts as absent, so the caller's default
// applies.
std::optional<std::int64_t> integer(const Value& item, const char* key) {
  auto found = item.find(key);
  if (found == item.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

std::optional<ListingPage> readListingPage(std::string_view body) {
  std::optional<Value> page = parseJson(body);
  if (!page || !page->is_object() || !page->contains("items") || !(*page)["items"].is_array())
    return std::nullopt;
  ListingPage read;
  for (const Value& item : (*page)["items"]) {
    if (!item.is_object()) continue;
    // A missing date becomes 0, the mark for no date. A missing size becomes -1, so the check
    // below turns the entry away, while a listed size of 0 stays valid.
    RestoreItem entry{text(item, "sha"), text(item, "name"), integer(item, "taken").value_or(0),
                      integer(item, "size").value_or(-1)};
    // Older hubs leave it out, and a zone past 16 hours from UTC is none: either way, unknown.
    const std::optional<std::int64_t> offset = integer(item, "takenOffset");
    // The range is checked before the value is narrowed to int: 180 is kept, 961 is left unknown.
    if (offset && *offset >= -16 * 60 && *offset <= 16 * 60) entry.takenOffset = static_cast<int>(*offset);
    if (!isContentHash(entry.sha) || entry.size < 0) {
      read.unreadable.push_back(entry.name.empty() ? entry.sha : entry.name);
    } else {
      read.items.push_back(std::move(entry));
    }
  }
  // A missing or non-string "next" reads as empty, which listLibrary takes for the last page.
  read.next = text(*page, "next");
  return read;
}

RestoreListing listLibrary(const HubClient& hub, const std::function<bool()>& stopping) {
  RestoreListing listing;
  // A hub whose listing goes round, or hands out new cursors for items it already listed, would be walked
  // for ever: a cursor or an item seen before ends the run. Cursors are kept as hashes, whatever their
  // length.
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> cursors;
  std::string cursor;
  while (!stopping()) {
    const std::string path = pagePath(cursor);
    DataAnswer answer = hub.data("GET", path, {}, std::nullopt, {}, stopping);
    // Status 0 during a stop ends the walk without an error, so a cancel isn't reported as a lost
    // connection.
    if (answer.status == 0 && stopping()) break;
    std::optional<ListingPage> page;
    if (answer.status == 0) {
      listing.error = std::string(kNoConnection);
    } else if (answer.status == 401) {
      listing.error = std::string(kSignInNeeded);
    } else if (answer.status != 200) {
      // A success other than 200 (204 with no body, say) is no page either.
      listing.error = statusMessage(answer.status, path, parseJson(answer.bytes).value_or(Value::object()))
                          .value_or(std::string(kBadAnswer));
    } else if (!(page = readListingPage(answer.bytes))) {
      listing.error = std::string(kBadAnswer);
    }
    // Items of earlier pages stay in the listing, and the error marks it as incomplete.
    if (!listing.error.empty()) return listing;

    for (std::string& name : page->unreadable) listing.unreadable.push_back(std::move(name));
    for (RestoreItem& item : page->items) {
      if (!seen.insert(item.sha).second) {
        listing.error = std::string(kListingRepeats);
        return listing;
      }
      listing.items.push_back(std::move(item));
    }
    if (page->next.empty()) break;
    Sha256 cursorHash;
    cursorHash.update(page->next);
    if (!cursors.insert(cursorHash.finish()).second || page->next == cursor) {
      listing.error = std::string(kListingRepeats);
      return listing;
    }
    cursor = std::move(page->next);
  }
  return listing;
}

}  // namespace lumisafe
