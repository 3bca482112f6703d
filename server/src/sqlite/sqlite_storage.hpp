#pragma once

#include "server/database.hpp"
#include "server/storage.hpp"

#include <array>
#include <mutex>

namespace lumisafe::server {

// The storage of one hub in its data folder: SQLite in WAL mode, one connection under one lock. Only one
// hub serves a folder's database, so the attempt counters stay in memory and the upload lock is the
// process's own (taken by the caller).
class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(Database db) : db_(std::move(db)) {}
  const Database& database() const { return db_; }

  const char* engine() const override { return "sqlite"; }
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

  bool sharesAttemptCounters() const override { return false; }
  RateBucket changeBucket(const std::string&, const std::string&, const RateBucket& fresh,
                          const std::function<void(RateBucket&)>&) override {
    return fresh;
  }
  std::unique_ptr<UploadLock> lockUpload(std::int64_t, const std::string&) override {
    return std::make_unique<UploadLock>();
  }

  RemovalResult removeAccount(const ObjectStore& store, const std::filesystem::path& uploads,
                              std::string_view login) override;
  RemovalResult removePhotoOf(const ObjectStore& store, std::string_view login, const std::string& sha) override;
  RemovalResult endSessions(std::string_view login) override;

 private:
  bool insertSessionLocked(std::int64_t account, const std::string& tokenHash, const std::string& device,
                           std::int64_t now);

  Database db_;
};

// The schema of the hub's SQLite database: made, or brought up to date. False when it cannot; `problem`
// is set when the database comes from a newer hub.
bool ensureSqliteSchema(const Database& db, std::string& problem);

}  // namespace lumisafe::server
