#pragma once

#include "common/main_loop.hpp"

#include <glib.h>

#include <map>
#include <memory>
#include <mutex>

namespace lumisafe {

// MainLoop over a GLib main context (the thread-default one when none is given).
// Tasks still pending when this object is destroyed never run.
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

 private:
  struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
  };
  struct Pending;

  TimerId attach(GSource* source, Task task, bool repeat);
  // Removes a source from the table; the caller holds the last reference we had.
  std::unique_ptr<GSource, SourceUnref> take(TimerId id);

  GMainContext* context_;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop_;
  std::mutex mutex_;
  TimerId next_ = 1;
  std::map<TimerId, std::unique_ptr<GSource, SourceUnref>> sources_;
};

}  // namespace lumisafe
