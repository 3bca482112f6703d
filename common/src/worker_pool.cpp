/*
 * Shares one queue among a fixed set of threads, which sleep until a task or the stop flag arrives
 * and run tasks with the mutex released.
 */
#include "common/worker_pool.hpp"

namespace lumisafe {

WorkerPool::WorkerPool(unsigned threads) {
  // With no threads, submitted tasks would never run.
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
  wake_.notify_one();
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && active_ == 0;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping; until then, queued tasks are still taken.
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Counted under the same lock as the removal, so idle() cannot miss a task between the two.
    ++active_;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the thread counts as idle
    lock.lock();
    --active_;
  }
}

}  // namespace lumisafe
