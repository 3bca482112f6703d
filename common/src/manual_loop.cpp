/*
 * Runs posted and timed tasks on a clock of its own that moves only when the loop is driven, so
 * delays need no real waiting. Entries are ordered by due time and then by a running number, which
 * keeps tasks due together in the order they were queued. The other run methods repeat runOne,
 * which takes the earliest entry. The mutex is released while a task runs, so a task may post or
 * cancel.
 */
#include "common/manual_loop.hpp"

namespace lumisafe {

void ManualLoop::post(Task task) { schedule(std::chrono::milliseconds(0), std::move(task), {}); }

MainLoop::TimerId ManualLoop::postAfter(std::chrono::milliseconds delay, Task task) {
  return schedule(delay, std::move(task), {});
}

MainLoop::TimerId ManualLoop::every(std::chrono::milliseconds interval, Task task) {
  return schedule(interval, std::move(task), interval);
}

MainLoop::TimerId ManualLoop::schedule(std::chrono::milliseconds delay, Task task,
                                       std::chrono::milliseconds interval) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = next_++;
    queue_.emplace(std::pair{now_ + delay, sequence_++}, Entry{id, std::move(task), interval});
  }
  posted_.notify_all();
  return id;
}

void ManualLoop::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->second.id == id) {
      queue_.erase(it);
      return;
    }
  }
}

std::chrono::milliseconds ManualLoop::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualLoop::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool ManualLoop::runOne(std::chrono::milliseconds until) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || queue_.begin()->first.first > until) return false;
    auto first = queue_.begin();
    // The clock moves forward to the due time but never back for an entry that is overdue.
    if (first->first.first > now_) now_ = first->first.first;
    entry = std::move(first->second);
    queue_.erase(first);
    if (entry.interval.count() > 0) {
      // A repeating task is queued again before it runs, so it may cancel itself.
      queue_.emplace(std::pair{now_ + entry.interval, sequence_++}, Entry{entry.id, entry.task, entry.interval});
    }
  }
  entry.task();
  return true;
}

// Tasks that these post without delay run in the same call, so it returns only when nothing is
// due.
int ManualLoop::runReady() {
  int ran = 0;
  while (runOne(now())) ++ran;
  return ran;
}

// Stops at each due time on the way: a task repeating every 10 ms from 0 runs at 10 and 20 during
// advance(25), and the clock ends at 25.
void ManualLoop::advance(std::chrono::milliseconds span) {
  const auto target = now() + span;
  while (runOne(target)) {
  }
  std::lock_guard lock(mutex_);
  now_ = target;
}

bool ManualLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The limit is real time. The loop's own clock is not moved here, so entries due later on it
  // stay queued.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    runReady();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake on a post, and now and then anyway: `done` may turn true on another thread.
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(5),
                     [&] { return !queue_.empty() && queue_.begin()->first.first <= now_; });
  }
}

}  // namespace lumisafe
