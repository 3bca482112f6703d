/*
 * Passes photo and thumbnail requests on to the storage, each with its account id, and adds no
 * checks or caching on the way.
 */
#include "server/photo_index.hpp"

#include "server/storage.hpp"

namespace lumisafe::server {

std::optional<Photo> PhotoIndex::find(std::int64_t account, const std::string& sha) const {
  return storage_.photo(account, sha);
}

PhotoPage PhotoIndex::page(std::int64_t account, int limit, const std::optional<PhotoCursor>& after) const {
  return storage_.photos(account, limit, after);
}

AccountTotals PhotoIndex::totals(std::int64_t account) const {
  return storage_.totals(account);
}

// The result tells a missing photo from a full disk or another failure, which storeThumb turns
// into different statuses.
ThumbWrite PhotoIndex::putThumb(std::int64_t account, const std::string& sha, const std::string& jpeg) const {
  return storage_.putThumb(account, sha, jpeg);
}

std::optional<std::string> PhotoIndex::thumb(std::int64_t account, const std::string& sha) const {
  return storage_.thumb(account, sha);
}

}  // namespace lumisafe::server
