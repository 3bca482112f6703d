#pragma once

#include "common/glib_handles.hpp"
#include "common/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace lumisafe {

// MainLoop over a GLib main context (the thread-default one when none is given).
// Tasks still pending when this object is destroyed never run.
//
// Posted tasks wait in one queue that a single source drains at the default priority (that of
// input and I/O, above drawing), so a burst of them runs in one turn of the loop, in the order
// posted. Timers run at the default priority too.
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

  // Runs the loop on the calling thread until quit() is called (from any thread).
  void run();
  void quit();
  // For a loop that will not run again: drops what is queued and every timer, and from now on drops
  // each task as it is posted, so no thread waits for a task that would never run. Call on the
  // loop's thread.
  void close();

 private:
  struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
  };
  using SourcePtr = std::unique_ptr<GSource, SourceUnref>;
  struct Pending;
  struct PostedSource;

  TimerId attach(GSource* source, Task task, bool repeat);
  // Removes a source from the table; the caller holds the last reference we had.
  SourcePtr take(TimerId id);
  bool hasPosted();
  void runPosted();

  GMainContextPtr context_;
  GMainLoopPtr loop_;
  std::mutex mutex_;
  TimerId next_ = 1;
  std::map<TimerId, SourcePtr> sources_;
  std::deque<Task> posted_;  // guarded by mutex_
  bool closed_ = false;      // guarded by mutex_
  GSourcePtr postedSource_;
};

}  // namespace lumisafe
