#include "common/content_hash.hpp"
#include "postgres_storage.hpp"

namespace lumisafe::server {
namespace {

// Holds a session-level advisory lock on a connection of its own until destroyed, then gives the
// connection back for the next lock.
class AdvisoryLock final : public UploadLock {
 public:
  AdvisoryLock(PostgresStorage& storage, std::unique_ptr<pg::Connection> connection, std::int64_t key)
      : storage_(storage), connection_(std::move(connection)), key_(key) {}
  ~AdvisoryLock() override {
    try {
      connection_->run("SELECT pg_advisory_unlock($1)", {key_});
      storage_.returnLockConnection(std::move(connection_));
    } catch (const pg::Failure&) {
      // The connection went, and the server released its locks with it.
    }
  }

 private:
  PostgresStorage& storage_;
  std::unique_ptr<pg::Connection> connection_;
  std::int64_t key_;
};

// The lock's key: 63 bits of the SHA-256 of account and content hash.
std::int64_t uploadKey(std::int64_t account, const std::string& sha) {
  const std::string digest = sha256Hex(std::to_string(account) + ":" + sha);
  return static_cast<std::int64_t>(std::stoull(digest.substr(0, 15), nullptr, 16));
}

}  // namespace

RateBucket PostgresStorage::changeBucket(const std::string& scope, const std::string& key, const RateBucket& fresh,
                                         const std::function<void(RateBucket&)>& change) {
  return transaction([&](pg::Connection& db) {
    db.run("INSERT INTO attempts(scope, key, available, stamp) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
           {scope, key, fresh.available, fresh.stamp});
    const pg::Rows rows =
        db.run("SELECT available, stamp FROM attempts WHERE scope = $1 AND key = $2 FOR UPDATE", {scope, key});
    RateBucket bucket{static_cast<int>(rows.integer(0, 0)), rows.integer(0, 1)};
    change(bucket);
    db.run("UPDATE attempts SET available = $3, stamp = $4 WHERE scope = $1 AND key = $2",
           {scope, key, bucket.available, bucket.stamp});
    return bucket;
  });
}

std::unique_ptr<UploadLock> PostgresStorage::lockUpload(std::int64_t account, const std::string& sha) {
  const std::int64_t key = uploadKey(account, sha);
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<pg::Connection> connection;
    {
      std::lock_guard lock(lockMutex_);
      if (!lockConnections_.empty()) {
        connection = std::move(lockConnections_.back());
        lockConnections_.pop_back();
      }
    }
    try {
      if (!connection || !connection->usable()) connection = pool_.dedicated();
      connection->run("SELECT pg_advisory_lock($1)", {key});
      return std::make_unique<AdvisoryLock>(*this, std::move(connection), key);
    } catch (const pg::Failure& failure) {
      if (!failure.lost || attempt > 0) throw StorageFailure(failure.what());
    }
  }
}

void PostgresStorage::returnLockConnection(std::unique_ptr<pg::Connection> connection) {
  std::lock_guard lock(lockMutex_);
  // A few stay open for the next uploads; more would only hold server slots.
  if (lockConnections_.size() < 8) lockConnections_.push_back(std::move(connection));
}

}  // namespace lumisafe::server
