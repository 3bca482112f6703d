/*
 * Answers photo library questions from a list of entries in memory. Exports and pictures look
 * their entry up through find(), which returns a copy, so the lock is not held while files are
 * written. The counters go up before any lookup, so failed calls count too.
 */
#include "support/fake_photo_library.hpp"

#include <algorithm>
#include <fstream>

namespace lumisafe::testing {

// Identifiers are not checked for duplicates: lookups answer with the first match, while remove()
// drops all of them.
void FakePhotoLibrary::add(Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void FakePhotoLibrary::remove(const std::string& localIdentifier) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.asset.localIdentifier == localIdentifier; });
}

// Replaces the earlier hook; an empty function turns it off.
void FakePhotoLibrary::beforeExport(std::function<void(const Asset&, const std::filesystem::path&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<PictureRequest> FakePhotoLibrary::pictureRequests() const {
  std::lock_guard lock(mutex_);
  return pictureRequests_;
}

std::vector<Asset> FakePhotoLibrary::fetchAssets() {
  ++fetches_;
  std::lock_guard lock(mutex_);
  std::vector<Asset> assets;
  for (const Entry& entry : entries_) assets.push_back(entry.asset);
  // An asset without a date counts as the earliest and goes last: dates 300, none, 100 come out as
  // 300, 100, none.
  std::stable_sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) {
    return a.creationDate.value_or(Date::min()) > b.creationDate.value_or(Date::min());
  });
  return assets;
}

// Takes mutex_, which is not recursive, so callers must not hold it.
std::optional<FakePhotoLibrary::Entry> FakePhotoLibrary::find(const std::string& localIdentifier) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.asset.localIdentifier == localIdentifier) return entry;
  }
  return std::nullopt;
}

std::optional<Asset> FakePhotoLibrary::asset(const std::string& localIdentifier) {
  std::optional<Entry> entry = find(localIdentifier);
  if (!entry) return std::nullopt;
  return entry->asset;
}

bool FakePhotoLibrary::exportResource(const Asset& asset, const AssetResource& resource,
                                      const std::filesystem::path& to, const ExportObserver&) {
  ++exports_;
  std::function<void(const Asset&, const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied and run without the lock, so it may call add() or remove() itself. The
    // entry is looked up afterwards, so a hook that removes the asset makes this export fail.
    hook = hook_;
  }
  if (hook) hook(asset, to);
  std::optional<Entry> entry = find(asset.localIdentifier);
  if (!entry || entry->exportFails) return false;
  // The resource is found by its place among the asset's resources, as the run passes one of them.
  const auto& resources = entry->asset.resources;
  auto same = std::find_if(resources.begin(), resources.end(), [&](const AssetResource& r) {
    return r.type == resource.type && r.originalFilename == resource.originalFilename;
  });
  const auto index = static_cast<std::size_t>(same - resources.begin());
  // With two resources but one content, the second has index 1 and fails here, before the target
  // file is opened.
  if (same == resources.end() || index >= entry->contents.size()) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << entry->contents[index];
  return static_cast<bool>(out);
}

std::optional<std::string> FakePhotoLibrary::picture(const Asset& asset, const PictureRequest& request) {
  ++pictures_;
  {
    std::lock_guard lock(mutex_);
    // Recorded even when the asset turns out to be unknown.
    pictureRequests_.push_back(request);
  }
  std::optional<Entry> entry = find(asset.localIdentifier);
  return entry ? entry->picture : std::nullopt;
}

std::optional<std::filesystem::path> FakePhotoLibrary::videoFile(const Asset&) {
  return std::nullopt;
}

FakePhotoLibrary::Entry fakePhoto(const std::string& id, std::string content, std::int64_t seconds,
                                  const std::string& name) {
  FakePhotoLibrary::Entry entry;
  entry.asset.localIdentifier = id;
  entry.asset.mediaType = MediaType::image;
  entry.asset.creationDate = Date(std::chrono::seconds(seconds));
  entry.asset.modificationDate = Date(std::chrono::seconds(seconds));
  // The size is taken here, before content is moved away below.
  entry.asset.resources.push_back(
      AssetResource{ResourceType::photo, name, "image/jpeg", static_cast<std::int64_t>(content.size())});
  entry.contents.push_back(std::move(content));
  return entry;
}

}  // namespace lumisafe::testing
