#pragma once

#include "app/gobject_ptr.hpp"
#include "app/main_window.hpp"
#include "common/glib_main_loop.hpp"
#include "common/json.hpp"
#include "common/worker_pool.hpp"
#include "core/engine.hpp"
#include "core/platform.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string_view>

namespace lumisafe {

// The desktop application: owns the core, the one window and the one web view for the life of the process.
// A second launch brings the same window back, with the page as it was; closing the window only hides it.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  struct Options {
    Environment environment;
    bool inspect = false;  // the web inspector may attach to the page
    bool gpu = true;       // the page is drawn with the GPU
  };

  static std::shared_ptr<AppDelegate> create(Options options);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Runs the application until it quits; returns the exit status.
  int run(const char* program);

 private:
  explicit AppDelegate(Options options);
  void connect();
  void startup();
  void activate();
  void shutdown();
  void launch();
  void addActions();
  void perform(std::string_view action);
  void emit(std::string_view name, const Value& payload);

  const Options options_;
  GLibMainLoop loop_;  // declared first: everything below may still post to it while it goes
  WorkerPool pool_;
  GObjectPtr<GtkApplication> app_;
  std::shared_ptr<Engine> engine_;
  GObjectPtr<WebKitWebView> web_;
  std::shared_ptr<MainWindow> window_;
};

}  // namespace lumisafe
