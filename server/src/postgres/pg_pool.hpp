#pragma once

#include "pg_connection.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumisafe::server::pg {

// At most `size` connections to one database, opened as needed and kept while they work. Each unit of
// work runs in one transaction on one connection: committed whole, or rolled back. Work whose connection
// was lost (see Failure::lost) is run once more, from the start, on a fresh connection; since nothing of
// the first try was committed, nothing is applied twice.
class Pool {
 public:
  Pool(std::string url, int size) : url_(std::move(url)), size_(size < 1 ? 1 : size) {}

  // Runs `work` inside BEGIN ... COMMIT; throws Failure when it failed (after the one retry, where the
  // connection was lost), or when no connection can be opened.
  template <class Work>
  auto transaction(Work work) -> decltype(work(std::declval<Connection&>())) {
    for (int attempt = 0;; ++attempt) {
      Lease lease = acquire();
      try {
        lease->run("BEGIN");
        auto result = work(*lease);
        lease->run("COMMIT");
        release(std::move(lease));
        return result;
      } catch (const Failure& failure) {
        lease->rollBack();
        if (lease->usable()) release(std::move(lease));
        else dropOne();
        if (!failure.lost || attempt > 0) throw;
      } catch (...) {
        lease->rollBack();
        if (lease->usable()) release(std::move(lease));
        else dropOne();
        throw;
      }
    }
  }

  // A connection of its own, outside the pool (for a session-long lock); throws Failure when none opens.
  std::unique_ptr<Connection> dedicated();

  const std::string& url() const { return url_; }

 private:
  using Lease = std::unique_ptr<Connection>;
  Lease acquire();
  void release(Lease lease);
  // Forgets a connection that went bad, making room for a fresh one.
  void dropOne();

  const std::string url_;
  const int size_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Lease> idle_;
  int open_ = 0;  // idle and leased
};

}  // namespace lumisafe::server::pg
