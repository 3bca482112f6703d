#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumisafe {

// The main thread's loop, as the core sees it: work queued now, after a delay, or repeatedly.
// Every operation may be called from any thread; the task always runs on the loop's own thread.
class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  virtual ~MainLoop() = default;

  virtual void post(Task task) = 0;
  virtual TimerId postAfter(std::chrono::milliseconds delay, Task task) = 0;
  virtual TimerId every(std::chrono::milliseconds interval, Task task) = 0;
  // Stops a delayed or repeating task; no effect once a delayed task has run or after a second cancel.
  virtual void cancel(TimerId id) = 0;
};

}  // namespace lumisafe
