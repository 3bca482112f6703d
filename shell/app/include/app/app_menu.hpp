#pragma once

#include "app/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

struct MenuItem {
  std::string title;
  const char* action;  // an "app." action of the application
  const char* accel;   // the shortcut, in GTK's notation
};

// One menu of the menu bar; its sections are separated by a line.
struct Menu {
  std::string title;
  std::vector<std::vector<MenuItem>> sections;
};

// The application's menus, with Control where a Mac has Command. `appName` titles the first menu and its items.
std::vector<Menu> menuTable(std::string_view appName);

// The menu bar for the desktop to show, and the shortcuts set on the application; the actions are the caller's.
void installMenus(GtkApplication* app, const std::vector<Menu>& menus);

}  // namespace lumisafe
