/*
 * Holds off idle and suspend through GTK's application inhibitors for as long as the activity that
 * begin returns is alive. Creating an activity posts the inhibit call to the main loop and
 * destroying it posts the release. The posted closures share the target and the cookie, so they
 * can still run after the activity, and the GtkKeepAwake that made it, are gone.
 */
#include "app/gtk_keep_awake.hpp"

#include "app/gobject_ptr.hpp"

namespace lumisafe {

struct GtkKeepAwake::Target {
  // The weak reference does not keep the application alive; app() gives null once it has gone.
  explicit Target(GtkApplication* app, MainLoop& loop) : loop(loop) { g_weak_ref_init(&app_, app); }
  ~Target() { g_weak_ref_clear(&app_); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Main loop only.
  GObjectPtr<GtkApplication> app() { return adopt(static_cast<GtkApplication*>(g_weak_ref_get(&app_))); }

  // A plain reference: the loop must outlive the inhibitions, whose destructors still post to it.
  MainLoop& loop;

 private:
  GWeakRef app_;
};

// One inhibition. The cookie lives on the main loop: the request and the release are both queued there, in order,
// so a release always finds the cookie its request got.
class GtkKeepAwake::Inhibition final : public KeepAwake::Activity {
 public:
  Inhibition(std::shared_ptr<Target> target, const std::string& reason)
      : target_(std::move(target)), cookie_(std::make_shared<guint>(0)) {
    target_->loop.post([target = target_, cookie = cookie_, reason] {
      if (auto app = target->app())
        *cookie = gtk_application_inhibit(app.get(), gtk_application_get_active_window(app.get()),
                                          GtkApplicationInhibitFlags(GTK_APPLICATION_INHIBIT_IDLE |
                                                                     GTK_APPLICATION_INHIBIT_SUSPEND),
                                          reason.c_str());
    });
  }
  ~Inhibition() override {
    target_->loop.post([target = target_, cookie = cookie_] {
      auto app = target->app();
      // The cookie is still 0 when the application was already gone at the request or GTK could
      // not inhibit; nothing needs releasing then.
      if (app && *cookie != 0) gtk_application_uninhibit(app.get(), *cookie);
    });
  }
  Inhibition(const Inhibition&) = delete;
  Inhibition& operator=(const Inhibition&) = delete;

 private:
  const std::shared_ptr<Target> target_;
  const std::shared_ptr<guint> cookie_;
};

GtkKeepAwake::GtkKeepAwake(GtkApplication* app, MainLoop& loop) : target_(std::make_shared<Target>(app, loop)) {}

GtkKeepAwake::~GtkKeepAwake() = default;

std::unique_ptr<KeepAwake::Activity> GtkKeepAwake::begin(const std::string& reason) {
  return std::make_unique<Inhibition>(target_, reason);
}

}  // namespace lumisafe
