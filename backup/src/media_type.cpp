/*
 * Asks GIO's type registry two questions, what type a file has and whether a type identifier is
 * known, and falls back on the RAW format table for the first.
 */
#include "media_type.hpp"

#include "raw_formats.hpp"

#include <gio/gio.h>

#include <memory>
#include <set>

namespace lumisafe {
namespace {

using GText = std::unique_ptr<gchar, decltype(&g_free)>;

// Takes over a string GLib allocated and frees it; null becomes an empty string.
std::string takeText(gchar* text) {
  GText owned(text, g_free);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

std::string guessMimeType(const std::string& fileName, const std::function<std::string()>& readHead) {
  gboolean uncertain = FALSE;
  std::string type = takeText(g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain));
  if (uncertain && readHead) {
    const std::string head = readHead();
    type = takeText(g_content_type_guess(fileName.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                         head.size(), nullptr));
  }
  std::string mime = takeText(g_content_type_get_mime_type(type.c_str()));
  // An image type from the registry wins; the RAW table is asked, by name alone, only when the
  // registry says anything else.
  if (!mime.starts_with("image/")) {
    if (const std::optional<std::string_view> raw = rawPhotoType(fileName)) return std::string(*raw);
  }
  return mime;
}

std::optional<std::string> registeredMimeType(std::string_view typeIdentifier) {
  // Built on the first call and kept, so types registered later in the process's life are not
  // seen.
  static const std::set<std::string, std::less<>> registered = [] {
    std::set<std::string, std::less<>> types;
    std::unique_ptr<GList, void (*)(GList*)> list(g_content_types_get_registered(),
                                                  [](GList* items) { g_list_free_full(items, g_free); });
    for (GList* item = list.get(); item; item = item->next)
      types.emplace(static_cast<const char*>(item->data));
    return types;
  }();
  const std::string mime = takeText(g_content_type_from_mime_type(std::string(typeIdentifier).c_str()));
  // GIO hands back a name it does not know too, so the set decides; application/octet-stream
  // counts as none even if registered.
  if (mime.empty() || !registered.contains(mime) || g_content_type_is_unknown(mime.c_str()))
    return std::nullopt;
  return mime;
}

}  // namespace lumisafe
