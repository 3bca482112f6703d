#include "common/glib_main_loop.hpp"

namespace lumisafe {

struct GLibMainLoop::Pending {
  GLibMainLoop* loop;
  TimerId id;
  Task task;
  bool repeat;
};

GLibMainLoop::GLibMainLoop(GMainContext* context)
    : context_(context ? context : g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_, FALSE), &g_main_loop_unref) {
  if (context) g_main_context_ref(context_);
}

GLibMainLoop::~GLibMainLoop() {
  std::map<TimerId, std::unique_ptr<GSource, SourceUnref>> sources;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
  }
  for (auto& [id, source] : sources) g_source_destroy(source.get());
  sources.clear();
  loop_.reset();
  g_main_context_unref(context_);
}

void GLibMainLoop::post(Task task) { attach(g_idle_source_new(), std::move(task), false); }

MainLoop::TimerId GLibMainLoop::postAfter(std::chrono::milliseconds delay, Task task) {
  return attach(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(task), false);
}

MainLoop::TimerId GLibMainLoop::every(std::chrono::milliseconds interval, Task task) {
  return attach(g_timeout_source_new(static_cast<guint>(interval.count())), std::move(task), true);
}

void GLibMainLoop::cancel(TimerId id) {
  if (auto source = take(id)) g_source_destroy(source.get());
}

MainLoop::TimerId GLibMainLoop::attach(GSource* raw, Task task, bool repeat) {
  std::unique_ptr<GSource, SourceUnref> source(raw);
  std::lock_guard lock(mutex_);
  TimerId id = next_++;
  auto* pending = new Pending{this, id, std::move(task), repeat};
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->task();
        if (p->repeat) return G_SOURCE_CONTINUE;
        p->loop->take(p->id);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(source.get(), context_);
  sources_.emplace(id, std::move(source));
  return id;
}

std::unique_ptr<GSource, GLibMainLoop::SourceUnref> GLibMainLoop::take(TimerId id) {
  std::lock_guard lock(mutex_);
  auto found = sources_.find(id);
  if (found == sources_.end()) return nullptr;
  auto source = std::move(found->second);
  sources_.erase(found);
  return source;
}

void GLibMainLoop::run() { g_main_loop_run(loop_.get()); }

void GLibMainLoop::quit() { g_main_loop_quit(loop_.get()); }

}  // namespace lumisafe
