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
  int spinning = kSpinning;
  if (handover_.spinner.compare_exchange_strong(spinning, kHanding, std::memory_order_acquire)) {
    handover_.active.fetch_add(1, std::memory_order_relaxed);
    handover_.handed = std::move(task);
    handover_.spinner.store(kHanded, std::memory_order_release);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  // A thread that began spinning meanwhile is claimed for this one, so that a later submit cannot
  // hand it a task that would start before this. Otherwise a sleeper is woken as usual.
  spinning = kSpinning;
  if (!handover_.spinner.compare_exchange_strong(spinning, kQueued)) wake_.notify_one();
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && handover_.active.load() == 0;
}

bool WorkerPool::spinForTask(std::unique_lock<std::mutex>& lock, Task& task) {
  // Spinning is worth it only on a core no other busy thread (ours or the main one) needs.
  int none = kNone;
  if (!queue_.empty() || stopping_ || handover_.active.load() + 1 >= processorCount() ||
      !handover_.spinner.compare_exchange_strong(none, kSpinning))
    return false;
  lock.unlock();
  spinWait([this] { return handover_.spinner.load(std::memory_order_acquire) != kSpinning || stopping_.load(); },
           kSpinBeforeSleep);
  int state = kSpinning;
  if (!handover_.spinner.compare_exchange_strong(state, kNone, std::memory_order_acquire)) {
    // Claimed: a queued task is found under the lock; a handed one is ours once fully written.
    while (state == kHanding) {
      std::this_thread::yield();
      state = handover_.spinner.load(std::memory_order_acquire);
    }
    if (state == kHanded) task = std::move(handover_.handed);
    handover_.spinner.store(kNone, std::memory_order_relaxed);
    if (state == kHanded) return true;
  }
  lock.lock();
  return false;
}

void WorkerPool::run(Task& task) {
  task();
  task = nullptr;  // what it holds goes before the thread counts as idle
  handover_.active.fetch_sub(1, std::memory_order_release);
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Task task;
    if (!spinForTask(lock, task)) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      handover_.active.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
    }
    run(task);
    lock.lock();
  }
}

}  // namespace lumisafe
