#pragma once

#include "backup/asset_key.hpp"
#include "backup/file_stamp.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

// The numbering follows the system photo library's, so values mean the same on every platform.
enum class MediaType : int { unknown = 0, image = 1, video = 2, audio = 3 };
enum class ResourceType : int {
  photo = 1,
  video = 2,
  audio = 3,
  alternatePhoto = 4,
  fullSizePhoto = 5,
  fullSizeVideo = 6,
  adjustmentData = 7,
  pairedVideo = 9,
};

struct AssetResource {
  ResourceType type = ResourceType::photo;
  std::string originalFilename;
  std::string typeIdentifier;  // a MIME type in the folder library
  std::int64_t size = 0;       // bytes, as the library last saw the file; 0 when it cannot tell
};

struct Asset {
  std::string localIdentifier;  // persistent; may contain "/", never "~"
  MediaType mediaType = MediaType::unknown;
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  std::vector<AssetResource> resources;
  // The zone the creation date was taken in, in minutes east of UTC; none when the asset does not say.
  std::optional<int> creationOffset;
};

enum class ContentMode {
  aspectFit,   // scaled to fit inside the square
  aspectFill,  // scaled to cover the square, not cropped
};

// What a listing of the library shows of one asset; the identifier views memory of the library.
struct AssetSummary {
  std::string_view localIdentifier;
  MediaType mediaType = MediaType::unknown;
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  std::string_view path;  // of its file, relative to the library folder it lies in; its last part is the name
  std::string_view mime;  // the file's own type, "image/jpeg", "video/mp4"; empty when unknown
  std::int64_t bytes = 0;
  std::string_view root;  // the folder `path` is relative to; empty when the library has no files of its own
  std::optional<int> creationOffset;  // minutes east of UTC, as Asset's
};

// How far a listing of the library has got, for a user waiting on a large or new library.
struct ScanProgress {
  bool scanning = false;    // a fetch or listing is going
  std::int64_t found = 0;   // files found so far in the folders walked
  std::int64_t toRead = 0;  // of them, new or changed files whose dates are read
  std::int64_t read = 0;    // of those, read so far
  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// How an export ended: the copy is whole, the file could not be read, or it changed while it was read.
enum class ExportOutcome { exported, unreadable, changed };

// A resource that is a file of the library's own, read where it lies, and what it looked like when the
// library listed it.
struct SourceFile {
  std::filesystem::path path;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
};

struct PictureRequest {
  int side = 480;  // the target square's side in pixels
  ContentMode mode = ContentMode::aspectFill;
  int quality = 80;  // JPEG quality, 1 to 100
  friend bool operator==(const PictureRequest&, const PictureRequest&) = default;
};

// The thumbnail sent to the hub with each photo, and the one this computer's own library shows: the media
// helper makes both from one decode of the file.
inline constexpr PictureRequest kHubThumbnail{480, ContentMode::aspectFill, 80};
inline constexpr PictureRequest kLocalThumbnail{360, ContentMode::aspectFill, 85};

// The user's photo library. Every operation blocks and may read the disk: call it from worker threads,
// never from the main thread. Operations may run on several threads at once.
class PhotoLibrary {
 public:
  // Receives every block of an export, in order, as it is written.
  using ExportObserver = std::function<void(std::string_view block)>;

  virtual ~PhotoLibrary() = default;

  // Every asset, newest creation date first.
  virtual std::vector<Asset> fetchAssets() = 0;
  // The same assets in the same order, without an Asset built for each: `count` learns how many there are,
  // then `visit` sees them one by one. A summary's views last until `visit` returns.
  virtual void listAssets(const std::function<void(std::size_t)>& count,
                          const std::function<void(const AssetSummary&)>& visit) {
    const std::vector<Asset> assets = fetchAssets();
    count(assets.size());
    for (const Asset& asset : assets) {
      AssetSummary summary{asset.localIdentifier, asset.mediaType, asset.creationDate,
                           asset.modificationDate};
      summary.creationOffset = asset.creationOffset;
      if (!asset.resources.empty()) {
        const AssetResource& main = asset.resources.front();
        summary.path = main.originalFilename;
        summary.mime = main.typeIdentifier;
        summary.bytes = main.size;
      }
      visit(summary);
    }
  }
  virtual std::optional<Asset> asset(const std::string& localIdentifier) = 0;
  // The resource's own file, to be hashed and sent in place; none when the library keeps it otherwise, and
  // it is then exported.
  virtual std::optional<SourceFile> sourceFile(const Asset&, const AssetResource&) { return std::nullopt; }
  // Writes the resource's bytes, exactly as stored, to a new file at `to`; false when it could not. A library
  // that has a file for every resource exports nothing.
  virtual bool exportResource(const Asset&, const AssetResource&, const std::filesystem::path&,
                              const ExportObserver& = {}) {
    return false;
  }
  // The same, saying why it failed; a library that cannot tell says unreadable.
  virtual ExportOutcome exportOutcome(const Asset& asset, const AssetResource& resource,
                                      const std::filesystem::path& to, const ExportObserver& observer = {}) {
    return exportResource(asset, resource, to, observer) ? ExportOutcome::exported
                                                         : ExportOutcome::unreadable;
  }
  // What the asset's file looks like now; none when the library cannot tell (it has no file of its own, or
  // the file cannot be read).
  virtual std::optional<FileStamp> stamp(const Asset&) { return std::nullopt; }
  // The same for many assets at once, in their order.
  virtual std::vector<std::optional<FileStamp>> stamps(const std::vector<Asset>& assets) {
    std::vector<std::optional<FileStamp>> all;
    all.reserve(assets.size());
    for (const Asset& asset : assets) all.push_back(stamp(asset));
    return all;
  }
  // A JPEG picture of the asset (a representative frame for a video), or none.
  virtual std::optional<std::string> picture(const Asset& asset, const PictureRequest& request) = 0;
  // The file a video asset plays from, or none (a photo, an unknown asset).
  virtual std::optional<std::filesystem::path> videoFile(const Asset& asset) = 0;
  // True when the identifiers handed out cannot be kept (the library's own records could not be opened or
  // written): after a restart every asset would come back as a new one, to be sent all over again.
  virtual bool indexError() const { return false; }
  // Where the listing going now has got; any thread. A library that cannot tell says nothing is going.
  virtual ScanProgress scanProgress() const { return {}; }
};

}  // namespace lumisafe
