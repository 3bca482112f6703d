/*
 * Finds which content hashes the hub lacks by striking out each one its listing names, and keeps
 * the time of the last check in a small JSON file. Pages follow one another through the `next`
 * cursor until there is none. What is left of the set counts as missing only after the whole
 * listing was read.
 */
#include "hub_check.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "hub/status_messages.hpp"

#include <glib.h>

#include <memory>

namespace lumisafe {
namespace {

constexpr int kPageSize = 500;
constexpr char kBadAnswer[] = "Сервер прислал непонятный ответ";
constexpr char kSignInNeeded[] = "Нужно войти";
constexpr char kStopped[] = "Остановлено";

// The cursor is escaped to pass as one query value: "a/b" becomes "&cursor=a%2Fb". An empty result
// means it could not be escaped.
std::string pagePath(const std::string& cursor) {
  std::string path = "/v1/photos?limit=" + std::to_string(kPageSize);
  if (cursor.empty()) return path;
  const std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(cursor.c_str(), nullptr, FALSE),
                                                         &g_free);
  return escaped ? path + "&cursor=" + escaped.get() : std::string();
}

}  // namespace

HubHoldings findMissing(const HubClient& hub, std::unordered_set<std::string> wanted,
                        const std::atomic<bool>& cancelled) {
  // Starts out as failed, so the early returns need only set the error.
  HubHoldings found;
  // A hub that goes round its cursors would be listed for ever; one seen before ends the walk as a failure.
  std::unordered_set<std::string> cursors;
  std::string cursor;
  for (bool first = true;; first = false) {
    if (cancelled.load()) {
      found.error = kStopped;
      return found;
    }
    const std::string path = pagePath(cursor);
    if (path.empty()) {
      found.error = kBadAnswer;
      return found;
    }
    const DataAnswer answer = hub.data("GET", path);
    // Only on the first page does 404 mean there is no listing; on a later page it is a failure
    // like other statuses.
    if (first && answer.status == 404) {
      found.outcome = HubHoldings::Outcome::notOffered;
      return found;
    }
    // Parsed before the status is judged, because statusMessage is given the body of an error
    // answer too.
    const std::optional<Value> page = parseJson(answer.bytes);
    if (answer.status == 0) {
      found.error = std::string(kNoConnection);
    } else if (answer.status == 401) {
      found.error = kSignInNeeded;
    } else if (answer.status != 200) {
      found.error = statusMessage(answer.status, path, page.value_or(Value::object())).value_or(kBadAnswer);
    } else if (!page || !page->is_object() || !page->contains("items") || !(*page)["items"].is_array()) {
      found.error = kBadAnswer;
    }
    if (!found.error.empty()) return found;

    for (const Value& item : (*page)["items"]) {
      if (!item.is_object()) continue;
      const auto sha = item.find("sha");
      // With a, b and c wanted, a page naming a and x leaves b and c.
      if (sha != item.end() && sha->is_string()) wanted.erase(sha->get<std::string>());
    }
    const auto next = page->find("next");
    // An absent, empty or non-string cursor marks the last page.
    if (next == page->end() || !next->is_string() || next->get<std::string>().empty()) break;
    cursor = next->get<std::string>();
    if (!cursors.insert(cursor).second) {
      found.error = kBadAnswer;
      return found;
    }
  }
  found.outcome = HubHoldings::Outcome::listed;
  found.missing = std::move(wanted);
  return found;
}

// A file that is absent, not a JSON object, or without a positive number gives 0.
double loadHubCheckedAt(const std::filesystem::path& file) {
  const std::optional<std::string> text = readFileBytes(file);
  const std::optional<Value> parsed = text ? parseJson(*text) : std::nullopt;
  if (!parsed || !parsed->is_object()) return 0;
  const auto at = parsed->find("checkedAt");
  return at != parsed->end() && at->is_number() && at->get<double>() > 0 ? at->get<double>() : 0;
}

// The key must stay the one loadHubCheckedAt looks for.
void saveHubCheckedAt(const std::filesystem::path& file, double at) {
  replaceFileAtomically(file, toJsonLenient(Value{{"checkedAt", at}}));
}

}  // namespace lumisafe
