#pragma once

#include "backup/library_authorization.hpp"
#include "backup/photo_library.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::testing {

// A library that lists in its own way and hands every other question to `inner`.
class ListingWrapper : public PhotoLibrary {
 public:
  explicit ListingWrapper(std::shared_ptr<PhotoLibrary> inner) : inner_(std::move(inner)) {}

  std::optional<Asset> asset(const std::string& id) override { return inner_->asset(id); }
  std::optional<SourceFile> sourceFile(const Asset& asset, const AssetResource& resource) override {
    return inner_->sourceFile(asset, resource);
  }
  bool exportResource(const Asset& asset, const AssetResource& resource, const std::filesystem::path& to,
                      const ExportObserver& observer) override {
    return inner_->exportResource(asset, resource, to, observer);
  }
  ExportOutcome exportOutcome(const Asset& asset, const AssetResource& resource, const std::filesystem::path& to,
                              const ExportObserver& observer) override {
    return inner_->exportOutcome(asset, resource, to, observer);
  }
  std::optional<std::string> picture(const Asset& asset, const PictureRequest& request) override {
    return inner_->picture(asset, request);
  }
  std::optional<std::filesystem::path> videoFile(const Asset& asset) override {
    return inner_->videoFile(asset);
  }

 protected:
  const std::shared_ptr<PhotoLibrary> inner_;
};

// A photo library in memory, for what the folder library cannot show: several resources per asset, missing
// dates, exports and pictures that fail.
class FakePhotoLibrary final : public PhotoLibrary {
 public:
  struct Entry {
    Asset asset;
    std::vector<std::string> contents;                       // one per resource, in order
    std::optional<std::string> picture = "\xFF\xD8picture";  // what picture() answers
    bool exportFails = false;
  };

  // Kept in the order added; fetchAssets() sorts by creation date, newest first (stable).
  void add(Entry entry);
  void remove(const std::string& localIdentifier);
  // Runs before each export, on the exporting thread.
  void beforeExport(std::function<void(const Asset&, const std::filesystem::path&)> hook);

  int fetches() const { return fetches_.load(); }
  int exports() const { return exports_.load(); }
  int pictures() const { return pictures_.load(); }
  std::vector<PictureRequest> pictureRequests() const;

  std::vector<Asset> fetchAssets() override;
  std::optional<Asset> asset(const std::string& localIdentifier) override;
  bool exportResource(const Asset& asset, const AssetResource& resource, const std::filesystem::path& to,
                      const ExportObserver& observer = {}) override;
  std::optional<std::string> picture(const Asset& asset, const PictureRequest& request) override;
  std::optional<std::filesystem::path> videoFile(const Asset& asset) override;

 private:
  std::optional<Entry> find(const std::string& localIdentifier) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::function<void(const Asset&, const std::filesystem::path&)> hook_;
  std::vector<PictureRequest> pictureRequests_;
  std::atomic<int> fetches_{0};
  std::atomic<int> exports_{0};
  std::atomic<int> pictures_{0};
};

// Consent with a status the test sets; a request answers with `answer` unless it is null.
class FakeAuthorization final : public LibraryAuthorization {
 public:
  explicit FakeAuthorization(LibraryAccess status) : status_(status) {}

  void set(LibraryAccess status) { status_.store(status); }
  LibraryAccess status() const override { return status_.load(); }
  void request(std::shared_ptr<ConsentPrompt>, std::function<void()> done) override {
    if (status_.load() == LibraryAccess::notDetermined) status_.store(answer);
    if (done) done();
  }

  LibraryAccess answer = LibraryAccess::authorized;

 private:
  std::atomic<LibraryAccess> status_;
};

// A photo with one resource of the given type and name, modified and created at whole seconds since 1970.
FakePhotoLibrary::Entry fakePhoto(const std::string& id, std::string content, std::int64_t seconds,
                                  const std::string& name = "IMG.jpg");

}  // namespace lumisafe::testing
