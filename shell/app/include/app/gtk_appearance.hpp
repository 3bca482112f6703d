#pragma once

#include "bridge/appearance.hpp"

namespace lumisafe {

// Switches the application between the light and the dark look. GTK's settings are per display and the
// application has one window, so this is the window's look; the page's prefers-color-scheme follows it.
class GtkAppearance final : public Appearance {
 public:
  void setDark(bool dark) override;
};

}  // namespace lumisafe
