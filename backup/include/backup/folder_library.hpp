#pragma once

#include "backup/photo_library.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumisafe {

class LibraryIndex;
class LibraryRecords;

struct FolderLibraryOptions {
  std::filesystem::path index;  // the SQLite index, in the support folder
  // The folders to read at this moment: none while the user has not consented (FolderConsent::readableRoots).
  std::function<std::vector<std::filesystem::path>()> roots;
  // The application's own folders, never listed even when they lie inside a root.
  std::vector<std::filesystem::path> excluded;
  // Called when a scan starts reading dates from files, with the records free for others to read.
  std::function<void()> readingDates;
};

// What the last fetch looked at.
struct ScanStats {
  std::size_t files = 0;   // media files found
  std::size_t parsed = 0;  // of them, files whose metadata was read (new, changed, or unreadable before)
};

// The photo library over ordinary folders: every image or video file (by its shared-mime-info type) under the
// roots is one asset with one resource. Hidden files and folders are skipped. Identifiers, of the form
// "<UUID>/L0/001", are kept in an index and survive a move or rename inside the roots. The creation date
// comes from the file's own metadata (EXIF, XMP, IPTC, a maker note, the video container's dates), with the
// zone it was taken in when the file says it, else the file's modification time.
//
// Every fetch rescans the roots, reading metadata only of files that are new or whose size or modification
// time changed, and again of those that could not be read for it before (not readable yet, or still being
// written), until it is read. All operations block; the index has one owner, guarded by one lock, which a
// scan lets go of while it walks the folders and reads dates.
class FolderLibrary final : public PhotoLibrary {
 public:
  explicit FolderLibrary(FolderLibraryOptions options);
  ~FolderLibrary() override;
  FolderLibrary(const FolderLibrary&) = delete;
  FolderLibrary& operator=(const FolderLibrary&) = delete;

  std::vector<Asset> fetchAssets() override;
  void listAssets(const std::function<void(std::size_t)>& count,
                  const std::function<void(const AssetSummary&)>& visit) override;
  std::optional<Asset> asset(const std::string& localIdentifier) override;
  // The asset's file as the last listing saw it; none when it is not in the roots any more.
  std::optional<SourceFile> sourceFile(const Asset& asset, const AssetResource& resource) override;
  std::optional<FileStamp> stamp(const Asset& asset) override;
  // Finds the files under one hold of the lock and reads their stamps after it.
  std::vector<std::optional<FileStamp>> stamps(const std::vector<Asset>& assets) override;
  std::optional<std::string> picture(const Asset& asset, const PictureRequest& request) override;
  std::optional<std::filesystem::path> videoFile(const Asset& asset) override;
  // True once the index could not be opened or written (the library then lives on in memory until the end of
  // the process); asks nothing of the disk when the index was never needed.
  bool indexError() const override;

  ScanStats lastScan() const;
  ScanProgress scanProgress() const override;

 private:
  struct Located;
  // Counts a scan from its start to its end, however it ends.
  struct ScanCount {
    explicit ScanCount(FolderLibrary& library);
    ~ScanCount();
    ScanCount(const ScanCount&) = delete;
    ScanCount& operator=(const ScanCount&) = delete;
    FolderLibrary& library;
  };
  std::vector<std::string> currentRoots() const;
  std::optional<Located> locate(const std::string& localIdentifier);
  // Open and read the index, while the lock is held; `expected` is about how many assets it holds.
  void openIndex();
  void load(std::size_t expected);
  // Reads the index in unless that was done before; call with the lock held.
  void ensureLoaded();
  // Rescans the roots and hands `use` the listed records, newest first; takes the lock.
  void scan(const std::function<void(const LibraryRecords&, const std::vector<std::uint32_t>&)>& use);

  const FolderLibraryOptions options_;
  std::mutex scanMutex_;      // one scan at a time
  mutable std::mutex mutex_;  // guards everything below
  // Both made at first use, so that a process that never lists the library never reads the index.
  std::unique_ptr<LibraryIndex> index_;
  std::unique_ptr<LibraryRecords> records_;
  ScanStats lastScan_;
  // The scan going, counted as it goes; read without the locks.
  std::atomic<bool> scanning_{false};
  std::atomic<std::int64_t> found_{0};
  std::atomic<std::int64_t> toRead_{0};
  std::atomic<std::int64_t> read_{0};
};

}  // namespace lumisafe
