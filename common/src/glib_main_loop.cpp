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
//
// It runs at the default priority, beside input and I/O and above GTK's drawing: a window that redraws
// for ever (an animation painted on the processor) would otherwise starve every completion the workers
// hand over. The other way round, after a turn that left tasks queued it stands aside for one turn
// (without letting the loop sleep), so a steady stream of posts never starves the drawing either.
struct GLibMainLoop::PostedSource {
  GSource source;
  GLibMainLoop* loop;
  bool yieldNext;  // the last turn ran a batch and more were queued meanwhile
  bool yielding;   // this turn is the one stood aside

  static PostedSource& self(GSource* source) { return *reinterpret_cast<PostedSource*>(source); }
  static gboolean prepare(GSource* source, gint* timeout) {
    PostedSource& posted = self(source);
    posted.yielding = posted.yieldNext;
    posted.yieldNext = false;
    if (posted.yielding) {
      *timeout = 0;
      return FALSE;
    }
    *timeout = -1;
    return posted.loop->hasPosted();
  }
  static gboolean check(GSource* source) {
    PostedSource& posted = self(source);
    return !posted.yielding && posted.loop->hasPosted();
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    PostedSource& posted = self(source);
    posted.loop->runPosted();
    posted.yieldNext = posted.loop->hasPosted();
    return G_SOURCE_CONTINUE;
  }
  static inline GSourceFuncs funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};
};

GLibMainLoop::GLibMainLoop(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_.get(), FALSE)),
      postedSource_(g_source_new(&PostedSource::funcs, sizeof(PostedSource))) {
  auto* posted = reinterpret_cast<PostedSource*>(postedSource_.get());
  posted->loop = this;
  posted->yieldNext = posted->yielding = false;
  g_source_set_priority(postedSource_.get(), G_PRIORITY_DEFAULT);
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
    if (closed_) return;  // the task goes here, on the posting thread, along with what it holds
    posted_.push_back(std::move(task));
  }
  g_main_context_wakeup(context_.get());
}

void GLibMainLoop::close() {
  std::map<TimerId, SourcePtr> sources;
  std::deque<Task> posted;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    sources.swap(sources_);
    posted.swap(posted_);
  }
  for (auto& [id, source] : sources) g_source_destroy(source.get());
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
  if (closed_) return id;  // never runs; cancelling it later does nothing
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
