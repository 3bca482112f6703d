#pragma once

#include "app/gobject_ptr.hpp"
#include "app/window_frame.hpp"
#include "common/main_loop.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace lumisafe {

// The application's one window: the page covers all of it with no title bar of its own, a 28-pixel strip along
// the top edge moves the window when dragged and maximises or restores it on a double click, and closing only
// hides it. Its size and maximised state are remembered under the name "main".
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  static constexpr int kDragStripHeight = 28;

  // `title`: the application's name. Main thread.
  static std::shared_ptr<MainWindow> create(GtkApplication* app, const char* title, GtkWidget* page,
                                            std::shared_ptr<WindowFrames> frames, MainLoop& loop);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_.get(); }
  // Shows the window, or brings it to the front, as it was left.
  void present();
  void hide();
  // Writes the frame now rather than after the next pause in resizing.
  void saveFrame();

 private:
  MainWindow(std::shared_ptr<WindowFrames> frames, MainLoop& loop);
  void build(GtkApplication* app, const char* title, GtkWidget* page);
  void frameChanged();

  static void onFrameNotify(GObject*, GParamSpec*, gpointer data);
  static void onRealize(GtkWidget* widget, gpointer data);

  const std::shared_ptr<WindowFrames> frames_;
  MainLoop& loop_;
  GObjectPtr<GtkWindow> window_;
  std::optional<WindowFrame> saved_;
  std::optional<MainLoop::TimerId> pendingSave_;
};

}  // namespace lumisafe
