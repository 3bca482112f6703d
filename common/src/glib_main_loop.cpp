#include "common/glib_main_loop.hpp"

#include "common/prefetch.hpp"
#include "common/spin_wait.hpp"

#include <climits>
#include <memory>
#include <utility>

namespace lumisafe {
namespace {

// An answer expected longer ago than this is slow work (the network); sleep for it.
constexpr std::chrono::milliseconds kAnswerSoon{1};

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Set on the loop's thread when a spin saw an answer arrive: it came through memory and its
// poster skipped the wake-up, so the poll that follows may be skipped too. The loop's other
// files are still looked at every millisecond however fast answers come.
thread_local bool tAnswerClaimed = false;
thread_local std::int64_t tLastPoll = 0;
constexpr std::int64_t kPollAtLeastEvery = std::chrono::nanoseconds(std::chrono::milliseconds(1)).count();

gint pollUnlessAnswered(GPollFD* fds, guint count, gint timeout) {
  const std::int64_t now = steadyNow();
  if (std::exchange(tAnswerClaimed, false) && timeout == 0 && now - tLastPoll < kPollAtLeastEvery) {
    for (guint i = 0; i < count; ++i) fds[i].revents = 0;
    return 0;
  }
  const gint ready = g_poll(fds, count, timeout);
  tLastPoll = steadyNow();
  return ready;
}

// How much of an answer to fetch ahead: a picture's call with its result.
constexpr std::size_t kAnswerLines = 4;

// Set in posted_ while the loop spins with nothing posted; a post clears it by pushing.
constexpr std::uintptr_t kSpinning = 1;
static_assert(alignof(MainLoop::Answer) > kSpinning, "the mark lives in a bit that no answer's address uses");

}  // namespace

struct GLibMainLoop::Pending {
  GLibMainLoop* loop;
  TimerId id;
  Task task;
  bool repeat;
};

// A GSource that knows its loop: the queue of posted tasks, and the wait for an answer.
struct GLibMainLoop::LoopSource {
  GSource source;
  GLibMainLoop* loop;

  static GLibMainLoop& of(GSource* source) { return *reinterpret_cast<LoopSource*>(source)->loop; }

  static gboolean preparePosted(GSource* source, gint* timeout) {
    *timeout = -1;
    return of(source).hasPosted();
  }
  static gboolean checkPosted(GSource* source) { return of(source).hasPosted(); }
  static gboolean dispatchPosted(GSource* source, GSourceFunc, gpointer) {
    of(source).runPosted();
    return G_SOURCE_CONTINUE;
  }
  // At the lowest priority GLib prepares this only when nothing else is ready, that is just
  // before it would block. It never becomes ready itself.
  static gboolean prepareSpin(GSource* source, gint* timeout) {
    tAnswerClaimed = of(source).spinForAnswer();
    *timeout = tAnswerClaimed ? 0 : -1;
    return FALSE;
  }

  static inline GSourceFuncs posted{preparePosted, checkPosted, dispatchPosted, nullptr, nullptr, nullptr};
  static inline GSourceFuncs spin{prepareSpin, nullptr, nullptr, nullptr, nullptr, nullptr};
};

GLibMainLoop::GLibMainLoop(GMainContext* context)
    : context_(context ? context : g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_, FALSE), &g_main_loop_unref) {
  if (context) g_main_context_ref(context_);
  postedSource_ = makeSource(&LoopSource::posted, G_PRIORITY_DEFAULT_IDLE);
  spinSource_ = makeSource(&LoopSource::spin, INT_MAX);
  if (g_main_context_get_poll_func(context_) == g_poll) g_main_context_set_poll_func(context_, pollUnlessAnswered);
}

GLibMainLoop::~GLibMainLoop() {
  std::map<TimerId, SourcePtr> sources;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
  }
  for (auto& [id, source] : sources) g_source_destroy(source.get());
  sources.clear();
  g_source_destroy(postedSource_.get());
  g_source_destroy(spinSource_.get());
  deleteAll(reinterpret_cast<Answer*>(posted_.exchange(0) & ~kSpinning));
  deleteAll(running_);
  postedSource_.reset();
  spinSource_.reset();
  loop_.reset();
  if (g_main_context_get_poll_func(context_) == pollUnlessAnswered) g_main_context_set_poll_func(context_, g_poll);
  g_main_context_unref(context_);
}

GLibMainLoop::SourcePtr GLibMainLoop::makeSource(GSourceFuncs* funcs, int priority) {
  SourcePtr source(g_source_new(funcs, sizeof(LoopSource)));
  reinterpret_cast<LoopSource*>(source.get())->loop = this;
  g_source_set_priority(source.get(), priority);
  g_source_attach(source.get(), context_);
  return source;
}

void GLibMainLoop::post(Task task) { enqueue(new TaskAnswer(std::move(task)), false); }

void GLibMainLoop::expectAnswer() {
  expected_.fetch_add(1, std::memory_order_relaxed);
  lastExpected_.store(steadyNow(), std::memory_order_relaxed);
}

void GLibMainLoop::postAnswer(std::unique_ptr<Answer> answer) { enqueue(answer.release(), true); }

void GLibMainLoop::enqueue(Answer* posted, bool expected) {
  posted->expected_ = expected;
  // The likeliest state when an answer comes: the loop spinning for it. A wrong guess costs
  // only a retry, on a line this thread then holds.
  std::uintptr_t before = kSpinning;
  do {
    posted->next_ = reinterpret_cast<Answer*>(before & ~kSpinning);
  } while (!posted_.compare_exchange_weak(before, reinterpret_cast<std::uintptr_t>(posted), std::memory_order_release,
                                          std::memory_order_relaxed));
  // A loop spinning sees this push. Behind tasks not yet taken, their wake-up or spin brings
  // this too. Otherwise the loop may be asleep.
  if (before == 0) g_main_context_wakeup(context_);
}

bool GLibMainLoop::hasPosted() const { return (posted_.load(std::memory_order_acquire) & ~kSpinning) != 0; }

void GLibMainLoop::runPosted() {
  // Taken newest first; reversed into the order they were posted in.
  auto* taken = reinterpret_cast<Answer*>(posted_.exchange(0, std::memory_order_acquire) & ~kSpinning);
  while (taken) {
    Answer* next = taken->next_;
    taken->next_ = running_;
    running_ = taken;
    taken = next;
  }
  // Tasks these post run in the next turn, after whatever else became ready. GLib never
  // dispatches a source inside its own dispatch, so running_ is not reentered.
  while (running_) {
    std::unique_ptr<Answer> posted(running_);
    running_ = posted->next_;
    if (posted->expected_) expected_.fetch_sub(1, std::memory_order_relaxed);
    posted->run();
  }
}

void GLibMainLoop::deleteAll(Answer* list) {
  while (list) delete std::exchange(list, list->next_);
}

bool GLibMainLoop::spinForAnswer() {
  // Spin only with a core to spare beside the threads working on the answers; a screenful of
  // pictures keeps every core busy, and this thread is better asleep then.
  const int expected = expected_.load(std::memory_order_relaxed);
  if (expected <= 0 || expected >= static_cast<int>(processorCount()) ||
      steadyNow() - lastExpected_.load(std::memory_order_relaxed) > std::chrono::nanoseconds(kAnswerSoon).count())
    return false;
  std::uintptr_t empty = 0;
  if (!posted_.compare_exchange_strong(empty, kSpinning, std::memory_order_acquire)) return true;
  std::uintptr_t seen = kSpinning;
  spinWait([&] { return (seen = posted_.load(std::memory_order_acquire)) != kSpinning; }, kSpinBeforeSleep);
  // The answer was written on another processor: its first lines travel while GLib checks its
  // sources, before the answer runs.
  if (seen != kSpinning) prefetchLines(reinterpret_cast<const void*>(seen), kAnswerLines * kCacheLine);
  // Nothing came: posters wake the loop again. Otherwise the post that came (even just after the
  // spin ended) found the loop spinning and skipped its wake-up.
  std::uintptr_t spinning = kSpinning;
  return !posted_.compare_exchange_strong(spinning, 0, std::memory_order_acquire);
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
  g_source_attach(source.get(), context_);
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

void GLibMainLoop::run() { g_main_loop_run(loop_.get()); }

void GLibMainLoop::quit() { g_main_loop_quit(loop_.get()); }

}  // namespace lumisafe
