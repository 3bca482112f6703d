#include "common/worker_pool.hpp"

#include "common/spin_wait.hpp"

namespace lumisafe {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  // A spinning thread takes the task without a wake-up; it looks at the queue only after this
  // claim, so the task is seen. Otherwise a sleeper is woken as usual.
  int spinning = kSpinning;
  if (!spinner_.compare_exchange_strong(spinning, kClaimed)) wake_.notify_one();
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && active_ == 0;
}

void WorkerPool::spinForTask() {
  int none = kNone;
  if (!spinner_.compare_exchange_strong(none, kSpinning)) return;
  spinWait([this] { return spinner_.load() == kClaimed || stopping_.load(); }, kSpinBeforeSleep);
  // Claimed or not, the caller looks at the queue next.
  spinner_.store(kNone);
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // Spinning is worth it only on a core no other busy thread (ours or the main one) needs.
      if (queue_.empty() && !stopping_ && active_ + 1 < processorCount()) {
        lock.unlock();
        spinForTask();
        lock.lock();
      }
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++active_;
    }
    task();
    std::lock_guard lock(mutex_);
    --active_;
  }
}

}  // namespace lumisafe
