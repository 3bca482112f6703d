#include "common/glib_main_loop.hpp"

#include <utility>

namespace lumisafe {

struct GLibMainLoop::Pending {
  GLibMainLoop* loop;
  TimerId id;
  Task task;
  bool repeat;
};

// The source that runs posted tasks: ready whenever the queue holds one. A post wakes the
// context, which then checks it again.
struct GLibMainLoop::PostedSource {
  GSource source;
  GLibMainLoop* loop;

  static GLibMainLoop& of(GSource* source) { return *reinterpret_cast<PostedSource*>(source)->loop; }
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return of(source).hasPosted();
  }
  static gboolean check(GSource* source) { return of(source).hasPosted(); }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    of(source).runPosted();
    return G_SOURCE_CONTINUE;
  }
  static inline GSourceFuncs funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};
};

GLibMainLoop::GLibMainLoop(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_.get(), FALSE)),
      postedSource_(g_source_new(&PostedSource::funcs, sizeof(PostedSource))) {
  reinterpret_cast<PostedSource*>(postedSource_.get())->loop = this;
  g_source_set_priority(postedSource_.get(), G_PRIORITY_DEFAULT_IDLE);
  g_source_attach(postedSource_.get(), context_.get());
}

GLibMainLoop::~GLibMainLoop() {
  std::map<TimerId, SourcePtr> sources;
  std::deque<Task> posted;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
    posted.swap(posted_);
  }
  for (auto& [id, source] : sources) g_source_destroy(source.get());
  postedSource_.reset();
}

void GLibMainLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  g_main_context_wakeup(context_.get());
}

bool GLibMainLoop::hasPosted() {
  std::lock_guard lock(mutex_);
  return !posted_.empty();
}

void GLibMainLoop::runPosted() {
  // Tasks these post run in the next turn, after whatever else became ready meanwhile.
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(posted_);
  }
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    task();
  }
}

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
  SourcePtr source(raw);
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
  g_source_attach(source.get(), context_.get());
  sources_.emplace(id, std::move(source));
  return id;
}

GLibMainLoop::SourcePtr GLibMainLoop::take(TimerId id) {
  std::lock_guard lock(mutex_);
  auto found = sources_.find(id);
  if (found == sources_.end()) return nullptr;
  auto source = std::move(found->second);
  sources_.erase(found);
  return source;
}

void GLibMainLoop::run() {
  g_main_loop_run(loop_.get());
}

void GLibMainLoop::quit() {
  g_main_loop_quit(loop_.get());
}

}  // namespace lumisafe
