/*
 * Lends out database connections under a fixed cap: acquire() reuses an idle one or opens another,
 * and each lease must end in release() or dropOne(), or its slot stays counted in open_.
 */
#include "pg_pool.hpp"

namespace lumisafe::server::pg {

Pool::Lease Pool::acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    Lease lease = std::move(idle_.back());
    idle_.pop_back();
    // A connection that broke while idle (the server restarted) is replaced before use.
    if (lease->usable()) return lease;
    --open_;
  }
  // Claimed before unlocking, so the slow open runs outside the mutex without letting other
  // threads pass size_; dropOne() gives the slot back on failure.
  ++open_;
  lock.unlock();
  std::string problem;
  Lease lease = Connection::open(url_, problem);
  if (!lease) {
    dropOne();
    throw Failure("Нет соединения с базой: " + problem, "08001", true);
  }
  return lease;
}

void Pool::release(Lease lease) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(lease));
  }
  freed_.notify_one();
}

void Pool::dropOne() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  freed_.notify_one();
}

std::unique_ptr<Connection> Pool::dedicated() {
  std::string problem;
  std::unique_ptr<Connection> connection = Connection::open(url_, problem);
  if (!connection) throw Failure("Нет соединения с базой: " + problem, "08001", true);
  return connection;
}

}  // namespace lumisafe::server::pg
