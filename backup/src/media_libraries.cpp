/*
 * Process-wide setup run under a once flag, so threads that call together all wait until the first
 * has finished it.
 */
#include "media_libraries.hpp"

#include <vips/vips.h>
#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace lumisafe {

void initMediaLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::enableBMFF(true);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    av_log_set_level(AV_LOG_QUIET);
    vips_init("lumisafe");
    vips_cache_set_max(0);
    // Errors stay out of the mask: GLib aborts after one whatever the handler does.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

}  // namespace lumisafe
