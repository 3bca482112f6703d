/*
 * Describes the menu bar as plain data and turns that data into GTK menu models, registering each
 * item's keyboard shortcut as it goes. The action names must match those registered on the
 * application, less the "app." prefix: "app.quit" reaches the action "quit".
 */
#include "app/app_menu.hpp"

namespace lumisafe {

std::vector<Menu> menuTable(std::string_view appName) {
  const std::string name(appName);
  return {
      {name, {{{"Скрыть " + name, "app.hide", "<Control>h"}}, {{"Завершить " + name, "app.quit", "<Control>q"}}}},
      {"Правка",
       {{{"Копировать", "app.copy", "<Control>c"},
         {"Вставить", "app.paste", "<Control>v"},
         {"Выбрать всё", "app.select-all", "<Control>a"}}}},
      {"Окно", {{{"Свернуть", "app.minimize", "<Control>m"}, {"Закрыть", "app.close", "<Control>w"}}}},
  };
}

void installMenus(GtkApplication* app, const std::vector<Menu>& menus) {
  GObjectPtr<GMenu> bar = adopt(g_menu_new());
  for (const Menu& menu : menus) {
    GObjectPtr<GMenu> submenu = adopt(g_menu_new());
    for (const auto& section : menu.sections) {
      GObjectPtr<GMenu> part = adopt(g_menu_new());
      for (const MenuItem& item : section) {
        GObjectPtr<GMenuItem> entry = adopt(g_menu_item_new(item.title.c_str(), item.action));
        // This attribute only gives the menu a shortcut to show beside the title; the key press
        // itself is bound by gtk_application_set_accels_for_action below.
        g_menu_item_set_attribute(entry.get(), "accel", "s", item.accel);
        g_menu_append_item(part.get(), entry.get());
        // GTK reads the accelerators up to the null.
        const char* accels[] = {item.accel, nullptr};
        gtk_application_set_accels_for_action(app, item.action, accels);
      }
      g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(part.get()));
    }
    g_menu_append_submenu(bar.get(), menu.title.c_str(), G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
}

}  // namespace lumisafe
