#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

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

  // Work handed to another thread will post its answer here with postAnswer, likely soon.
  // A loop may then wait a moment for it without sleeping (see GLibMainLoop); by default
  // this is only a hint and postAnswer is post.
  virtual void expectAnswer() {}
  virtual void postAnswer(Task task) { post(std::move(task)); }
};

}  // namespace lumisafe
