#include "app/gtk_appearance.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace lumisafe {

void GtkAppearance::setDark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  if (dark) return;
  // A theme whose name ends in "-dark" stays dark whatever the preference says; light means its light variant.
  char* raw = nullptr;
  g_object_get(settings, "gtk-theme-name", &raw, nullptr);
  std::unique_ptr<char, decltype(&g_free)> name(raw, &g_free);
  const std::string theme = name ? name.get() : "";
  constexpr std::string_view kDark = "-dark";
  if (theme.size() > kDark.size() &&
      g_ascii_strcasecmp(theme.c_str() + theme.size() - kDark.size(), std::string(kDark).c_str()) == 0)
    g_object_set(settings, "gtk-theme-name", theme.substr(0, theme.size() - kDark.size()).c_str(), nullptr);
}

}  // namespace lumisafe
