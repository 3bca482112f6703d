#pragma once

#include "common/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumisafe {

// MainLoop over a GLib main context (the thread-default one when none is given).
// Tasks still pending when this object is destroyed never run.
//
// Posted tasks wait in one queue that a single source drains at idle priority, so a burst of
// answers runs in one turn of the loop. While an expected answer is due, the loop waits for it
// a moment without sleeping before it would block, and a poster finding it so skips the wake-up:
// a sleeping thread's wake-up costs more than a cached picture takes to read.
class GLibMainLoop final : public MainLoop {
 public:
  explicit GLibMainLoop(GMainContext* context = nullptr);
  ~GLibMainLoop() override;
  GLibMainLoop(const GLibMainLoop&) = delete;
  GLibMainLoop& operator=(const GLibMainLoop&) = delete;

  void post(Task task) override;
  TimerId postAfter(std::chrono::milliseconds delay, Task task) override;
  TimerId every(std::chrono::milliseconds interval, Task task) override;
  void cancel(TimerId id) override;
  void expectAnswer() override;
  using MainLoop::postAnswer;
  void postAnswer(std::unique_ptr<Answer> answer) override;

  // Runs the loop on the calling thread until quit() is called (from any thread).
  void run();
  void quit();

 private:
  struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
  };
  using SourcePtr = std::unique_ptr<GSource, SourceUnref>;
  struct Pending;
  struct LoopSource;

  TimerId attach(GSource* source, Task task, bool repeat);
  // Removes a source from the table; the caller holds the last reference we had.
  SourcePtr take(TimerId id);
  SourcePtr makeSource(GSourceFuncs* funcs, int priority);
  void enqueue(Answer* posted, bool expected);
  bool hasPosted() const;
  void runPosted();
  static void deleteAll(Answer* list);
  // Called as the loop's last step before it would block; true when an answer came meanwhile.
  bool spinForAnswer();

  GMainContext* context_;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop_;
  std::mutex mutex_;
  TimerId next_ = 1;
  std::map<TimerId, SourcePtr> sources_;
  SourcePtr postedSource_;
  SourcePtr spinSource_;
  Answer* running_ = nullptr;  // the loop thread's own: the turn's tasks not yet run, in order
  // Answers are counted on the loop's thread (when it runs them), so their posters never touch this.
  alignas(64) std::atomic<int> expected_{0};
  std::atomic<std::int64_t> lastExpected_{0};  // steady clock, nanoseconds
  // The tasks posted and not yet taken, newest first, and whether the loop spins waiting for one.
  // This one word on a cache line of its own is all a poster touches: handing a line between
  // processors is the dearest part of a post.
  alignas(64) std::atomic<std::uintptr_t> posted_{0};
};

}  // namespace lumisafe
