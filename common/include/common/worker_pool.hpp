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
// time does this). Waking a sleeping thread costs more than many tasks take, for one a cached
// picture read, and the page asks for pictures in quick succession.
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
  enum Spinner : int { kNone, kSpinning, kClaimed };

  void work();
  // Waits for a submit to claim this thread, without sleeping, for a bounded time. One thread
  // at a time; the others return at once.
  void spinForTask();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::atomic<bool> stopping_ = false;  // also read by the spinning thread, without the lock
  unsigned active_ = 0;
  // Whether a thread is spinning, and whether a submit has claimed it instead of waking a sleeper.
  // On a cache line of its own, so the spinning reads never slow the submit's writes beside it.
  alignas(64) std::atomic<int> spinner_{kNone};
  alignas(64) std::vector<std::thread> threads_;
};

}  // namespace lumisafe
