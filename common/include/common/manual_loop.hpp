#pragma once

#include "common/main_loop.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace lumisafe {

// A MainLoop that tests drive by hand on a virtual clock: nothing runs until the test asks,
// so delays of seconds or minutes are tested without sleeping. Tasks may be posted from any
// thread; they run on the thread that calls runReady, advance or runUntil.
class ManualLoop final : public MainLoop {
 public:
  void post(Task task) override;
  TimerId postAfter(std::chrono::milliseconds delay, Task task) override;
  TimerId every(std::chrono::milliseconds interval, Task task) override;
  void cancel(TimerId id) override;

  std::chrono::milliseconds now() const;
  // Runs every task due at the current virtual time, including those they queue for now.
  // Returns how many ran.
  int runReady();
  // Moves the clock forward, running each task at its due time in order.
  void advance(std::chrono::milliseconds span);
  // Runs ready tasks as they arrive (from worker threads too) until `done` holds or `limit` of
  // real time passes; the virtual clock stands still. Returns whether `done` held.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // How many tasks wait, due or not.
  std::size_t pending() const;

 private:
  struct Entry {
    TimerId id;
    Task task;
    std::chrono::milliseconds interval;  // zero for a one-shot task
  };
  TimerId schedule(std::chrono::milliseconds due, Task task, std::chrono::milliseconds interval);
  bool runOne(std::chrono::milliseconds until);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::chrono::milliseconds now_{0};
  TimerId next_ = 1;
  std::uint64_t sequence_ = 0;
  // Ordered by due time, then by the order of posting.
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, Entry> queue_;
};

}  // namespace lumisafe
