#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumisafe {

// A few threads for work that must not run on the main thread: network requests, hashing,
// the library. Tasks run in the order submitted, several at once.
//
// An idle thread first waits a moment for the next task without sleeping (one thread at a
// time does this), and a submit hands the task straight to it. Waking a sleeping thread costs
// more than many tasks take, for one a cached picture read, and the page asks for pictures in
// quick succession.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  explicit WorkerPool(unsigned threads = 4);
  // Runs what is already queued, then joins. Long tasks must be told to stop before this.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Task task);
  // Nothing queued and nothing running at this moment.
  bool idle() const;

 private:
  // kHanding and kHanded: a submit claimed the spinning thread and put its task in `handed`.
  // kQueued: a submit claimed it for a task it queued.
  enum Spinner : int { kNone, kSpinning, kHanding, kHanded, kQueued };

  void work();
  // Waits for a submit to claim this thread, without sleeping, for a bounded time. One thread
  // at a time, and only with nothing queued, so tasks still start in the order submitted.
  // Called with `lock` held; true, with `task` handed over and `lock` released, or false with
  // `lock` held.
  bool spinForTask(std::unique_lock<std::mutex>& lock, Task& task);
  void run(Task& task);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::atomic<bool> stopping_ = false;  // also read by the spinning thread, without the lock
  // What a submit to a spinning thread touches, together on one cache line: handing a line
  // between processors costs more than anything else in the hand-over.
  struct alignas(64) Handover {
    std::atomic<int> spinner{kNone};
    std::atomic<unsigned> active{0};  // tasks running or handed over
    Task handed;
  } handover_;
  alignas(64) std::vector<std::thread> threads_;
};

}  // namespace lumisafe
