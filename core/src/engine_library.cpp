#include "backup/asset_key.hpp"
#include "core/engine.hpp"

#include <algorithm>

namespace lumisafe {
namespace {

std::string pageForm(std::string id) {
  std::replace(id.begin(), id.end(), '/', '~');
  return id;
}

std::string libraryForm(std::string lid) {
  std::replace(lid.begin(), lid.end(), '~', '/');
  return lid;
}

constexpr int kLocalJpegQuality = 85;

}  // namespace

Value Engine::localList() const {
  Value list = Value::array();
  if (sync_->permission() != "granted") return list;
  const auto known = sync_->known();
  const std::vector<Asset> assets = library_.library->fetchAssets();
  list.get_ref<Value::array_t&>().reserve(assets.size());
  for (const Asset& asset : assets) {
    const bool video = asset.mediaType == MediaType::video;
    auto sha = known.find(assetKey(asset.localIdentifier, asset.modificationDate));
    list.push_back(Value{{"lid", pageForm(asset.localIdentifier)},
                         {"name", video ? "Видео" : "Фото"},
                         {"mime", video ? "video/mp4" : "image/jpeg"},
                         {"taken", millisecondsSince1970(asset.creationDate)},
                         {"size", 0},
                         {"sha", sha == known.end() ? Value(nullptr) : Value(sha->second)}});
  }
  return list;
}

std::optional<Picture> Engine::localPicture(const std::string& kind, const std::string& lid) const {
  if (sync_->permission() != "granted") return std::nullopt;
  const std::optional<Asset> asset = library_.library->asset(libraryForm(lid));
  if (!asset) return std::nullopt;
  const PictureRequest request = kind == "thumb" ? PictureRequest{360, ContentMode::aspectFill, kLocalJpegQuality}
                                                 : PictureRequest{2400, ContentMode::aspectFit, kLocalJpegQuality};
  auto jpeg = library_.library->picture(*asset, request);
  if (!jpeg) return std::nullopt;
  return Picture{std::move(*jpeg), "image/jpeg"};
}

void Engine::openLocal(const std::string& lid) {
  setup_.pool->submit([self = shared_from_this(), id = libraryForm(lid)] {
    const std::optional<Asset> asset = self->library_.library->asset(id);
    if (!asset) return;
    auto file = self->library_.library->videoFile(*asset);
    if (!file) return;
    self->setup_.loop->post([self, path = *file] { self->setup_.openFile(path); });
  });
}

}  // namespace lumisafe
