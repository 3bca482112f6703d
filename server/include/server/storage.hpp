#pragma once

#include "server/account_removal.hpp"
#include "server/accounts.hpp"
#include "server/invitations.hpp"
#include "server/object_store.hpp"
#include "server/photo_index.hpp"
#include "server/rate_limiter.hpp"
#include "server/sessions.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe::server {

// The database failed in a way no retry mends; the request that met it ends with a 5xx answer, and none
// of its writes stay.
class StorageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One registration: the account, its invitation used and its first session, all or nothing.
struct NewAccount {
  std::string login;
  std::string keyHash;
  std::string inviteHash;
  std::string tokenHash;
  std::string device;
  std::int64_t now = 0;
};

struct NewAccountResult {
  SignInOutcome outcome = SignInOutcome::Failed;  // Ok, LoginTaken, Bad/ExpiredInvitation or Failed
  std::int64_t account = 0;
};

struct StoredKey {
  std::int64_t account = 0;
  std::string keyHash;
};

enum class PhotoRemoval { Removed, Absent, Failed };

// Held while one instance works on one upload (account and hash); released when destroyed.
class UploadLock {
 public:
  virtual ~UploadLock() = default;
};

// Where the hub keeps its records: accounts, invitations, sessions, the photo index and thumbnails, and
// (where instances share it) the sign-in attempt counters and the upload locks. Two engines implement
// it: SQLite in the data folder, for one hub, and PostgreSQL, which several hubs can share. The routes
// never learn which one runs. Each call is one transaction: it happens whole or not at all.
class Storage {
 public:
  virtual ~Storage() = default;

  virtual const char* engine() const = 0;
  // True when a trivial query answers.
  virtual bool reachable() = 0;

  virtual bool addInvitation(const std::string& codeHash, std::int64_t created, std::int64_t expires) = 0;
  virtual std::optional<InvitationRecord> invitation(const std::string& codeHash) = 0;
  // Newest first.
  virtual std::vector<InvitationSummary> invitations() = 0;
  // Withdraws an unused invitation named by the hash of its code or the first 12 digits of that hash.
  virtual Revocation revokeInvitation(const std::string& codeHash, std::string_view id) = 0;

  virtual bool loginTaken(const std::string& login) = 0;
  virtual NewAccountResult createAccount(const NewAccount& account) = 0;
  virtual std::optional<StoredKey> storedKey(const std::string& login) = 0;
  // A new session of a signed-in account; `renewedKeyHash`, when set, replaces the stored key hash.
  virtual bool openSession(std::int64_t account, const std::optional<std::string>& renewedKeyHash,
                           const std::string& tokenHash, const std::string& device, std::int64_t now) = 0;
  virtual std::vector<AccountSummary> accounts() = 0;

  virtual std::optional<AccountRef> sessionAccount(const std::string& tokenHash) = 0;
  virtual bool endSession(const std::string& tokenHash) = 0;

  virtual std::optional<Photo> photo(std::int64_t account, const std::string& sha) = 0;
  virtual PhotoPage photos(std::int64_t account, int limit, const std::optional<PhotoCursor>& after) = 0;
  virtual AccountTotals totals(std::int64_t account) = 0;
  // Records the photo; `adoptFile` moves its checked file into the store inside the same transaction,
  // so that a removal of the last holder elsewhere cannot delete the file between the two. It may run
  // twice when a dropped connection is retried, so it must be safe to repeat.
  virtual bool addPhoto(std::int64_t account, const Photo& photo, const std::function<bool()>& adoptFile) = 0;
  // Removes the account's photo and thumbnail; `dropFile` runs, inside the transaction, when no other
  // account holds that content.
  virtual PhotoRemoval removePhoto(std::int64_t account, const std::string& sha,
                                   const std::function<void()>& dropFile) = 0;
  virtual ThumbWrite putThumb(std::int64_t account, const std::string& sha, const std::string& jpeg) = 0;
  virtual std::optional<std::string> thumb(std::int64_t account, const std::string& sha) = 0;

  // Where the sign-in attempt counters live: none keeps them in this process's memory (one hub alone);
  // otherwise `change` adjusts the stored bucket of (scope, key) under a row lock, starting from `fresh`
  // for a key not seen before, and the changed bucket is stored.
  virtual bool sharesAttemptCounters() const = 0;
  virtual RateBucket changeBucket(const std::string& scope, const std::string& key, const RateBucket& fresh,
                                  const std::function<void(RateBucket&)>& change) = 0;

  // Held around each step of one upload, on top of this process's own lock, so that hubs sharing the
  // database and the upload folder take turns too. Never empty.
  virtual std::unique_ptr<UploadLock> lockUpload(std::int64_t account, const std::string& sha) = 0;

  // The operator's removals (see account_removal.hpp).
  virtual RemovalResult removeAccount(const ObjectStore& store, const std::filesystem::path& uploads,
                                      std::string_view login) = 0;
  virtual RemovalResult removePhotoOf(const ObjectStore& store, std::string_view login, const std::string& sha) = 0;
  virtual RemovalResult endSessions(std::string_view login) = 0;
};

// Where a hub's records are: its folder's SQLite database (`url` empty), or a PostgreSQL database
// (`postgresql://...` or `postgres://...`) with a pool of `connections`.
struct StorageChoice {
  std::string url;
  int connections = 8;
};

// Opens the storage and brings its schema up to date. None with `problem` set (for the operator) when
// it cannot: unreachable, or made by a newer hub.
std::unique_ptr<Storage> openStorage(const std::filesystem::path& folder, const StorageChoice& choice,
                                     std::string& problem);

bool isPostgresUrl(std::string_view url);

}  // namespace lumisafe::server
