#include "core/platform.hpp"

#include "common/glib_handles.hpp"

namespace lumisafe {

std::string mimeTypeOf(const std::string& fileName, std::string_view bytes) {
  static constexpr const char* kUnknown = "application/octet-stream";
  gboolean uncertain = FALSE;
  // No bytes at all are left out rather than passed empty, which would read as an empty file.
  GCharPtr type(g_content_type_guess(fileName.empty() ? nullptr : fileName.c_str(),
                                     bytes.empty() ? nullptr : reinterpret_cast<const guchar*>(bytes.data()),
                                     bytes.size(), &uncertain));
  if (!type) return kUnknown;
  GCharPtr mime(g_content_type_get_mime_type(type.get()));
  return mime ? std::string(mime.get()) : kUnknown;
}

}  // namespace lumisafe
