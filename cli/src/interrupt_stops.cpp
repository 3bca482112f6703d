#include "interrupt_stops.hpp"

#include <glib-unix.h>

#include <csignal>

namespace lumisafe::cli {

InterruptStops::InterruptStops(std::function<void()> stop) : stop_(std::move(stop)) {
  source_ = g_unix_signal_source_new(SIGINT);
  g_source_set_callback(source_, &InterruptStops::onSignal, this, nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source_, context);
  g_main_context_unref(context);
}

InterruptStops::~InterruptStops() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

gboolean InterruptStops::onSignal(gpointer self) {
  auto* me = static_cast<InterruptStops*>(self);
  me->interrupted_ = true;
  me->stop_();
  return G_SOURCE_CONTINUE;
}

}  // namespace lumisafe::cli
