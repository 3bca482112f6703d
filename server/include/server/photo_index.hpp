#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::server {

class Storage;

// One backed-up file of an account, as the listing shows it.
struct Photo {
  std::string sha;
  std::string name;
  std::string mime;
  std::int64_t taken = 0;  // ms since 1970, 0 when unknown
  std::int64_t size = 0;
  std::string device;
  std::int64_t added = 0;  // ms since 1970
  std::optional<int> takenOffset;  // the zone "taken" was in, minutes east of UTC; none when unknown
};

// Where a page of the listing starts: after the photo with this "taken" and hash.
struct PhotoCursor {
  std::int64_t taken = 0;
  std::string sha;
};

struct PhotoPage {
  std::vector<Photo> photos;
  std::optional<PhotoCursor> next;  // none on the last page
};

struct AccountTotals {
  std::int64_t photos = 0;
  std::int64_t bytes = 0;
};

enum class ThumbWrite {
  Stored,
  NotHeld,  // the account holds no photo of that hash
  NoSpace,  // the disk is full
  Failed,
};

// Which account holds which files, and their thumbnails, as the routes read them.
class PhotoIndex {
 public:
  explicit PhotoIndex(Storage& storage) : storage_(storage) {}

  std::optional<Photo> find(std::int64_t account, const std::string& sha) const;
  // Newest "taken" first; photos taken at the same moment in hash order, so paging never skips or repeats.
  PhotoPage page(std::int64_t account, int limit, const std::optional<PhotoCursor>& after) const;
  AccountTotals totals(std::int64_t account) const;

  ThumbWrite putThumb(std::int64_t account, const std::string& sha, const std::string& jpeg) const;
  std::optional<std::string> thumb(std::int64_t account, const std::string& sha) const;

 private:
  Storage& storage_;
};

}  // namespace lumisafe::server
