#include "app/app_delegate.hpp"

#include "app/app_menu.hpp"
#include "app/application_id.hpp"
#include "app/consent_dialog.hpp"
#include "app/folder_chooser.hpp"
#include "app/gtk_appearance.hpp"
#include "app/gtk_keep_awake.hpp"
#include "app/web_view.hpp"
#include "bridge/bridge_dispatcher.hpp"
#include "bridge/event_script.hpp"
#include "bridge/scheme_router.hpp"

#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace lumisafe {
namespace {

const std::string kName(kAppName);

// What each menu action does to the window or the page.
constexpr const char* kActions[] = {"hide", "quit", "copy", "paste", "select-all", "minimize", "close"};

// How long quitting may take, from the user's request to the process gone.
constexpr auto kQuitGrace = std::chrono::milliseconds(700);

// Quits the application and makes sure the process ends within the grace. The backup is told to stop as the
// loop ends, but a worker inside a request to a hub that is slow to answer, or the desktop's services slow to
// take back what the application held (its inhibitions), would keep the process for seconds; what a worker
// leaves undone is resumed on the next start, and every file the application keeps is replaced whole.
void quitWithin(GApplication* app) {
  static std::once_flag armed;
  std::call_once(armed, [] {
    std::thread([] {
      std::this_thread::sleep_for(kQuitGrace);
      std::_Exit(0);
    }).detach();
  });
  g_application_quit(app);
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(Options options) {
  std::shared_ptr<AppDelegate> made(new AppDelegate(std::move(options)));
  made->connect();
  return made;
}

AppDelegate::AppDelegate(Options options)
    : options_(std::move(options)),
      app_(adopt(gtk_application_new(applicationId(options_.environment).c_str(), G_APPLICATION_DEFAULT_FLAGS))) {}

AppDelegate::~AppDelegate() {
  window_.reset();
  web_.reset();
  if (engine_) engine_->changed = [] {};
}

void AppDelegate::connect() {
  auto self = shared_from_this();
  connectWeak(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                if (auto delegate = lockTarget<AppDelegate>(data)) delegate->startup();
              }), self);
  connectWeak(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                if (auto delegate = lockTarget<AppDelegate>(data)) delegate->activate();
              }), self);
  connectWeak(app_.get(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                if (auto delegate = lockTarget<AppDelegate>(data)) delegate->shutdown();
              }), self);
}

int AppDelegate::run(const char* program) {
  // Arguments are ours ("--inspect"), not GApplication's, which would refuse any it does not know.
  char* argv[] = {const_cast<char*>(program), nullptr};
  // Ending the session or the process (SIGTERM, Ctrl+C in a terminal) quits as the menu does.
  const auto quit = +[](gpointer app) -> gboolean {
    quitWithin(G_APPLICATION(app));
    return G_SOURCE_CONTINUE;
  };
  const guint terminate = g_unix_signal_add(SIGTERM, quit, app_.get());
  const guint interrupt = g_unix_signal_add(SIGINT, quit, app_.get());
  const int status = g_application_run(G_APPLICATION(app_.get()), 1, argv);
  g_source_remove(terminate);
  g_source_remove(interrupt);
  // The loop never runs again: a worker that hands something over and waits for it (a backup run's
  // progress) is let go at once instead of holding the worker threads, and so the exit, for ever.
  loop_.close();
  return status;
}

// Only the first instance starts up; a second launch hands its activation over and ends.
void AppDelegate::startup() {
  g_set_application_name(kName.c_str());
  gtk_window_set_default_icon_name(kApplicationId);
  EngineSetup setup = EngineSetup::forThisMachine(loop_, pool_);
  setup.consentPrompt = std::make_shared<ConsentDialog>(app_.get(), loop_);
  setup.keepAwake = std::make_shared<GtkKeepAwake>(app_.get(), loop_);
  engine_ = Engine::create(std::move(setup));
  addActions();
  installMenus(app_.get(), menuTable(kName));
}

void AppDelegate::activate() {
  if (window_) {
    window_->present();  // reopen: the page kept running while the window was hidden
    return;
  }
  launch();
}

void AppDelegate::launch() {
  std::weak_ptr<Engine> weakEngine = engine_;
  auto hubPicture = [weakEngine](const std::string& kind, const std::string& sha) -> std::optional<Picture> {
    auto engine = weakEngine.lock();
    return engine ? engine->picture(kind, sha) : std::nullopt;
  };
  auto localPicture = [weakEngine](const std::string& kind, const std::string& lid) -> std::optional<Picture> {
    auto engine = weakEngine.lock();
    return engine ? engine->localPicture(kind, lid) : std::nullopt;
  };
  WebViewSetup setup;
  setup.dataFolder = engine_->support() / "webkit" / "data";
  setup.cacheFolder = engine_->support() / "webkit" / "cache";
  setup.router = std::make_shared<SchemeRouter>(engine_->resources() / "web", hubPicture, localPicture, pool_, loop_);
  setup.dispatcher = std::make_shared<BridgeDispatcher>(engine_, std::make_shared<GtkAppearance>());
  setup.dispatcher->setFolderChooser(folderChooser(app_.get()));
  setup.inspectable = options_.inspect;
  setup.accelerated = options_.gpu;
  web_ = createWebView(setup);

  const bool testMode = options_.environment.contains("LUMISAFE_SUPPORT");
  const auto suite = testMode ? std::optional<std::string>("lumisafe.test") : std::nullopt;
  auto frames = std::make_shared<WindowFrames>(preferenceFile(options_.environment, suite).parent_path() / "windows.json");
  window_ = MainWindow::create(app_.get(), kName.c_str(), GTK_WIDGET(web_.get()), frames, loop_);

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  engine_->changed = [weak] {
    if (auto self = weak.lock()) self->emit("state", self->engine_->snapshot());
  };
  engine_->start();
  loadPage(web_.get());
  window_->present();
}

void AppDelegate::shutdown() {
  if (window_) window_->saveFrame();
  if (engine_) {
    engine_->changed = [] {};
    // A run would otherwise hold the worker threads, and so the exit, until its upload finishes.
    engine_->sync().stop();
    engine_->stopRestore();
  }
}

void AppDelegate::addActions() {
  auto self = shared_from_this();
  for (const char* name : kActions) {
    GObjectPtr<GSimpleAction> action = adopt(g_simple_action_new(name, nullptr));
    connectWeak(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                  if (auto delegate = lockTarget<AppDelegate>(data)) delegate->perform(g_action_get_name(G_ACTION(action)));
                }), self);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
  }
}

void AppDelegate::perform(std::string_view action) {
  if (action == "quit") {
    quitWithin(G_APPLICATION(app_.get()));
    return;
  }
  if (!window_) return;
  GtkWindow* active = gtk_application_get_active_window(app_.get());
  const bool pageHasFocus = active == window_->window();
  if (action == "hide") {
    window_->hide();
  } else if (action == "minimize") {
    if (active) gtk_window_minimize(active);
  } else if (action == "close") {
    if (active) gtk_window_close(active);
  } else if (pageHasFocus) {
    // Editing goes to the page, as it would to the first responder on a Mac.
    const char* command = action == "copy"    ? WEBKIT_EDITING_COMMAND_COPY
                          : action == "paste" ? WEBKIT_EDITING_COMMAND_PASTE
                                              : WEBKIT_EDITING_COMMAND_SELECT_ALL;
    webkit_web_view_execute_editing_command(web_.get(), command);
  }
}

void AppDelegate::emit(std::string_view name, const Value& payload) {
  if (!web_) return;
  const std::optional<std::string> script = eventScript(name, payload);
  if (!script) return;  // a payload with no JSON form is dropped, as the page would be told nothing useful
  webkit_web_view_evaluate_javascript(web_.get(), script->data(), static_cast<gssize>(script->size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lumisafe
