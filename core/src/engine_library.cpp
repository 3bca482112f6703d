#include "backup/asset_key.hpp"
#include "core/engine.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

namespace lumisafe {
namespace {

std::string libraryForm(std::string lid) {
  std::replace(lid.begin(), lid.end(), '~', '/');
  return lid;
}

constexpr int kLocalJpegQuality = 85;

}  // namespace

Value Engine::localList() const {
  return parseJson(localListJson()).value_or(Value::array());
}

std::string Engine::localListJson() const {
  if (sync_->permission() != "granted") return "[]";
  const auto known = sync_->known();
  // The backup state of every asset is one lookup; a hash of the map's keys keeps it flat for a large map.
  std::unordered_map<std::string_view, const std::string*> shaOf;
  shaOf.reserve(known.size());
  for (const auto& [key, sha] : known) shaOf.emplace(key, &sha);

  // Each entry is written as the Value {lid, name, mime, taken, size, sha} would be: keys in their sorted
  // order, strings as toJsonLenient writes them.
  auto fragment = [](const char* before, const char* text) {
    std::string out = before;
    appendJsonString(out, text);
    return out;
  };
  const std::string photo = fragment(",\"mime\":\"image/jpeg\",\"name\":", "Фото") + ",\"sha\":";
  const std::string video = fragment(",\"mime\":\"video/mp4\",\"name\":", "Видео") + ",\"sha\":";
  std::string out = "[";
  std::string lid;
  char number[24];
  library_.library->listAssets(
      // Room for entries with a hash; what stays unused is never touched, so costs no memory.
      [&out](std::size_t count) { out.reserve(count * 200 + 2); },
      [&](const AssetSummary& asset) {
        if (out.size() > 1) out += ',';
        out += "{\"lid\":";
        lid.assign(asset.localIdentifier);
        std::replace(lid.begin(), lid.end(), '/', '~');
        appendJsonString(out, lid);
        out += asset.mediaType == MediaType::video ? video : photo;
        auto sha =
            shaOf.empty() ? shaOf.end() : shaOf.find(assetKey(asset.localIdentifier, asset.modificationDate));
        if (sha == shaOf.end())
          out += "null";
        else
          appendJsonString(out, *sha->second);
        out += ",\"size\":0,\"taken\":";
        const auto taken =
            std::to_chars(number, number + sizeof number, millisecondsSince1970(asset.creationDate));
        out.append(number, taken.ptr);
        out += '}';
      });
  out += ']';
  return out;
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
