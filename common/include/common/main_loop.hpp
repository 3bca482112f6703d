#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace lumisafe {

// The main thread's loop, as the core sees it: work queued now, after a delay, or repeatedly.
// Every operation may be called from any thread; the task always runs on the loop's own thread.
class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // Work another thread hands back: run once on the loop's thread, then deleted (deleted
  // unrun when the loop goes first). It carries the loop's link itself, so handing it over
  // allocates nothing, and the loop's thread, which made it, is the one that frees it.
  class Answer {
   public:
    virtual ~Answer() = default;
    virtual void run() = 0;

   private:
    friend class GLibMainLoop;
    Answer* next_ = nullptr;
    bool expected_ = false;
  };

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
  virtual void postAnswer(std::unique_ptr<Answer> answer) {
    post([answer = std::shared_ptr<Answer>(std::move(answer))] { answer->run(); });
  }
  void postAnswer(Task task) { postAnswer(std::make_unique<TaskAnswer>(std::move(task))); }

 protected:
  struct TaskAnswer final : Answer {
    explicit TaskAnswer(Task t) : task(std::move(t)) {}
    void run() override { task(); }
    Task task;
  };
};

}  // namespace lumisafe
