#pragma once

#include "backup/keep_awake.hpp"
#include "common/main_loop.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace lumisafe {

// Keeps the computer from idling or suspending while a backup runs, through GTK's application inhibit (the
// session manager or the desktop portal). begin() is called on a worker; GTK is touched only on the main loop.
class GtkKeepAwake final : public KeepAwake {
 public:
  // Holds the application weakly: an activity that ends after the application is gone does nothing.
  GtkKeepAwake(GtkApplication* app, MainLoop& loop);
  ~GtkKeepAwake() override;
  GtkKeepAwake(const GtkKeepAwake&) = delete;
  GtkKeepAwake& operator=(const GtkKeepAwake&) = delete;

  std::unique_ptr<Activity> begin(const std::string& reason) override;

 private:
  struct Target;
  class Inhibition;
  const std::shared_ptr<Target> target_;
};

}  // namespace lumisafe
