#include "app/main_window.hpp"

#include <gdk/x11/gdkx.h>

#include <chrono>

namespace lumisafe {
namespace {

constexpr const char* kFrameName = "main";
constexpr auto kSavePause = std::chrono::milliseconds(400);

// GTK 4 leaves placement to the window system. On X11 the window is centred on its monitor here, as a first
// launch should show it; a Wayland compositor places windows itself.
void centreOnX11(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_DISPLAY(display) || !surface) return;
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return;
  GObjectPtr<GdkMonitor> monitor = adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)));
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor.get(), &area);
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  const int scale = gdk_surface_get_scale_factor(surface);
  const int x = area.x + std::max(0, (area.width - width) / 2);
  const int y = area.y + std::max(0, (area.height - height) / 2);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale, y * scale);
}

}  // namespace

std::shared_ptr<MainWindow> MainWindow::create(GtkApplication* app, const char* title, GtkWidget* page,
                                               std::shared_ptr<WindowFrames> frames, MainLoop& loop) {
  std::shared_ptr<MainWindow> made(new MainWindow(std::move(frames), loop));
  made->build(app, title, page);
  return made;
}

MainWindow::MainWindow(std::shared_ptr<WindowFrames> frames, MainLoop& loop) : frames_(std::move(frames)), loop_(loop) {}

MainWindow::~MainWindow() {
  if (pendingSave_) loop_.cancel(*pendingSave_);
  saveFrame();
  gtk_window_destroy(window_.get());
}

void MainWindow::build(GtkApplication* app, const char* title, GtkWidget* page) {
  GtkWidget* window = gtk_application_window_new(app);
  window_ = retain(GTK_WINDOW(window));
  // The menus live with the application (a desktop's global menu shows them, the shortcuts work everywhere);
  // inside the window the page covers everything.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  gtk_window_set_title(window_.get(), title);
  // An empty title bar of our own keeps the window manager from adding its own.
  GtkWidget* noTitleBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_visible(noTitleBar, FALSE);
  gtk_window_set_titlebar(window_.get(), noTitleBar);
  gtk_widget_set_size_request(window, kWindowMinWidth, kWindowMinHeight);
  gtk_window_set_hide_on_close(window_.get(), TRUE);

  saved_ = frames_->load(kFrameName);
  const WindowFrame frame = saved_.value_or(WindowFrame{});
  gtk_window_set_default_size(window_.get(), frame.width, frame.height);
  if (frame.maximized) gtk_window_maximize(window_.get());

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), page);
  // GtkWindowHandle moves the window on a drag and maximises or restores it on a double click; being the
  // widget under the pointer there, it keeps those clicks from the page.
  GtkWidget* strip = gtk_window_handle_new();
  gtk_widget_set_valign(strip, GTK_ALIGN_START);
  gtk_widget_set_hexpand(strip, TRUE);
  gtk_widget_set_size_request(strip, -1, kDragStripHeight);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
  gtk_window_set_child(window_.get(), overlay);

  auto self = shared_from_this();
  connectWeak(window, "realize", G_CALLBACK(onRealize), self);
  for (const char* property : {"notify::default-width", "notify::default-height", "notify::maximized", "notify::visible"})
    connectWeak(window, property, G_CALLBACK(onFrameNotify), self);
}

void MainWindow::present() { gtk_window_present(window_.get()); }

void MainWindow::hide() { gtk_widget_set_visible(GTK_WIDGET(window_.get()), FALSE); }

void MainWindow::saveFrame() {
  WindowFrame frame;
  gtk_window_get_default_size(window_.get(), &frame.width, &frame.height);
  frame.maximized = gtk_window_is_maximized(window_.get());
  if (frame.width <= 0 || frame.height <= 0) return;
  if (saved_ && *saved_ == frame) return;
  frames_->save(kFrameName, frame);
  saved_ = frame;
}

void MainWindow::frameChanged() {
  // A resize reports every step; the frame is written once the user pauses.
  if (pendingSave_) loop_.cancel(*pendingSave_);
  std::weak_ptr<MainWindow> weak = weak_from_this();
  pendingSave_ = loop_.postAfter(kSavePause, [weak] {
    if (auto self = weak.lock()) {
      self->pendingSave_.reset();
      self->saveFrame();
    }
  });
}

void MainWindow::onFrameNotify(GObject*, GParamSpec*, gpointer data) {
  if (auto self = lockTarget<MainWindow>(data)) self->frameChanged();
}

void MainWindow::onRealize(GtkWidget* widget, gpointer) { centreOnX11(GTK_WINDOW(widget)); }

}  // namespace lumisafe
