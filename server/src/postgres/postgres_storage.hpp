#pragma once

#include "pg_pool.hpp"
#include "server/storage.hpp"

#include <mutex>
#include <vector>

namespace lumisafe::server {

// The storage in a PostgreSQL database that several hubs may share: every record, the sign-in attempt
// counters and the upload locks (advisory locks) live in the database, none only in one hub's memory.
// A statement that fails with anything but a lost connection ends its call with StorageFailure, and its
// transaction is rolled back.
class PostgresStorage final : public Storage {
 public:
  PostgresStorage(const std::string& url, int connections) : pool_(url, connections) {}

  // Makes the schema, or upgrades it; false with `problem` set (also for a newer schema).
  bool prepareSchema(std::string& problem);
  pg::Pool& pool() { return pool_; }

  const char* engine() const override { return "postgresql"; }
  bool reachable() override;

  bool addInvitation(const std::string& codeHash, std::int64_t created, std::int64_t expires) override;
  std::optional<InvitationRecord> invitation(const std::string& codeHash) override;
  std::vector<InvitationSummary> invitations() override;
  Revocation revokeInvitation(const std::string& codeHash, std::string_view id) override;

  bool loginTaken(const std::string& login) override;
  NewAccountResult createAccount(const NewAccount& account) override;
  std::optional<StoredKey> storedKey(const std::string& login) override;
  bool openSession(std::int64_t account, const std::optional<std::string>& renewedKeyHash,
                   const std::string& tokenHash, const std::string& device, std::int64_t now) override;
  std::vector<AccountSummary> accounts() override;

  std::optional<AccountRef> sessionAccount(const std::string& tokenHash) override;
  bool endSession(const std::string& tokenHash) override;

  std::optional<Photo> photo(std::int64_t account, const std::string& sha) override;
  PhotoPage photos(std::int64_t account, int limit, const std::optional<PhotoCursor>& after) override;
  AccountTotals totals(std::int64_t account) override;
  bool addPhoto(std::int64_t account, const Photo& photo, const std::function<bool()>& adoptFile) override;
  PhotoRemoval removePhoto(std::int64_t account, const std::string& sha,
                           const std::function<void()>& dropFile) override;
  ThumbWrite putThumb(std::int64_t account, const std::string& sha, const std::string& jpeg) override;
  std::optional<std::string> thumb(std::int64_t account, const std::string& sha) override;

  bool sharesAttemptCounters() const override { return true; }
  RateBucket changeBucket(const std::string& scope, const std::string& key, const RateBucket& fresh,
                          const std::function<void(RateBucket&)>& change) override;
  std::unique_ptr<UploadLock> lockUpload(std::int64_t account, const std::string& sha) override;
  // Gives back a connection that held an upload lock, for the next one.
  void returnLockConnection(std::unique_ptr<pg::Connection> connection);

  RemovalResult removeAccount(const ObjectStore& store, const std::filesystem::path& uploads,
                              std::string_view login) override;
  RemovalResult removePhotoOf(const ObjectStore& store, std::string_view login, const std::string& sha) override;
  RemovalResult endSessions(std::string_view login) override;

 private:
  // Runs `work` in one transaction; a failure that survives the retry becomes StorageFailure.
  template <class Work>
  auto transaction(Work work) -> decltype(work(std::declval<pg::Connection&>())) {
    try {
      return pool_.transaction(std::move(work));
    } catch (const pg::Failure& failure) {
      throw StorageFailure(failure.what());
    }
  }

  pg::Pool pool_;
  std::mutex lockMutex_;
  std::vector<std::unique_ptr<pg::Connection>> lockConnections_;
};

}  // namespace lumisafe::server
