#include "backup/asset_key.hpp"
#include "backup/file_stamp.hpp"
#include "core/engine.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace lumisafe {
namespace {

std::string libraryForm(std::string lid) {
  std::replace(lid.begin(), lid.end(), '~', '/');
  return lid;
}

constexpr int kLocalJpegQuality = 85;

// The list is written by hand, not as a Value an entry dumped by the library, which costs "local.list" over a
// hundred thousand files about a third more. One entry is put together on the stack and appended at once; not ok
// when the entry does not fit or a string needs more than copying, and the general writer takes those.
class EntryRoom {
 public:
  void text(std::string_view bytes) {
    if (!fits(bytes.size())) return;
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  // `bytes` as a JSON string that needs no escape; '/' written as '~' when asked.
  void string(std::string_view bytes, bool slashAsTilde = false) {
    if (!fits(bytes.size() + 2)) return;
    char* at = at_;
    *at++ = '"';
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
        ok_ = false;
        return;
      }
      *at++ = slashAsTilde && c == '/' ? '~' : c;
    }
    *at++ = '"';
    at_ = at;
  }
  void number(std::int64_t value) {
    if (!fits(20)) return;
    at_ = std::to_chars(at_, at_ + 20, value).ptr;
  }
  bool ok() const { return ok_; }
  std::string_view written() const { return {room_, static_cast<std::size_t>(at_ - room_)}; }

 private:
  bool fits(std::size_t size) {
    ok_ = ok_ && size <= static_cast<std::size_t>(room_ + sizeof room_ - at_);
    return ok_;
  }

  char room_[512];
  char* at_ = room_;
  bool ok_ = true;
};

// The same pieces written straight into the list, for any text.
class EntryText {
 public:
  explicit EntryText(std::string& out) : out_(out) {}
  void text(std::string_view bytes) { out_ += bytes; }
  void string(std::string_view bytes, bool slashAsTilde = false) {
    if (!slashAsTilde) return appendJsonString(out_, bytes);
    std::string changed(bytes);
    std::replace(changed.begin(), changed.end(), '/', '~');
    appendJsonString(out_, changed);
  }
  void number(std::int64_t value) { out_ += std::to_string(value); }

 private:
  std::string& out_;
};

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What is the same for every photo or every video: its fixed label and type.
struct Kind {
  std::string labels;  // ,"mime":...,"name":...,"path":
  explicit Kind(bool video) {
    labels = video ? ",\"mime\":\"video/mp4\",\"name\":" : ",\"mime\":\"image/jpeg\",\"name\":";
    appendJsonString(labels, video ? "Видео" : "Фото");
    labels += ",\"path\":";
  }
};

// The members in their sorted order, as toJsonLenient writes the Value {bytes, file, lid, mime, name, path,
// sha, size, taken, takenOffset, type}.
template <class Writer>
void writeEntry(Writer& entry, std::string_view head, const AssetSummary& asset, const Kind& kind,
                const std::string* sha) {
  entry.text(head);
  entry.number(asset.bytes);
  entry.text(",\"file\":");
  entry.string(fileNameOf(asset.path));
  entry.text(",\"lid\":");
  entry.string(asset.localIdentifier, true);
  entry.text(kind.labels);
  entry.string(asset.path);
  entry.text(",\"sha\":");
  if (sha)
    entry.string(*sha);
  else
    entry.text("null");
  entry.text(",\"size\":0,\"taken\":");
  entry.number(millisecondsSince1970(asset.creationDate));
  // Only when the file says the zone it was taken in, as the hub's listing has it.
  if (asset.creationOffset) {
    entry.text(",\"takenOffset\":");
    entry.number(*asset.creationOffset);
  }
  entry.text(",\"type\":");
  entry.string(asset.mime);
  entry.text("}");
}

}  // namespace

Value Engine::localList() const {
  return parseJson(localListJson()).value_or(Value::array());
}

std::string Engine::localListJson() const {
  if (sync_->permission() != "granted") return "[]";
  const Kind photo(false), video(true);
  std::string out = "[";
  library_.library->listAssets(
      // Room for every entry with its hash, made once.
      [&out](std::size_t count) { reserveJson(out, count * 300 + 2); },
      [&](const AssetSummary& asset) {
        const std::string_view head = out.size() > 1 ? ",{\"bytes\":" : "{\"bytes\":";
        const Kind& kind = asset.mediaType == MediaType::video ? video : photo;
        // An edited file shows as not yet copied until a run has hashed it again; only a file the run has
        // hashed is looked at.
        const std::string key = assetKey(asset.localIdentifier, asset.modificationDate);
        std::optional<std::string> known = sync_->knownHash(key);
        if (known && !asset.root.empty()) {
          known = sync_->knownHash(
              key, fileStamp(std::filesystem::path(asset.root) / std::filesystem::path(asset.path)));
        }
        const std::string* sha = known ? &*known : nullptr;

        EntryRoom room;
        writeEntry(room, head, asset, kind, sha);
        if (room.ok()) {
          out += room.written();
          return;
        }
        EntryText text(out);
        writeEntry(text, head, asset, kind, sha);
      });
  out += ']';
  return out;
}

std::optional<Picture> Engine::localPicture(const std::string& kind, const std::string& lid) const {
  if (sync_->permission() != "granted") return std::nullopt;
  const std::optional<Asset> asset = library_.library->asset(libraryForm(lid));
  if (!asset) return std::nullopt;
  const PictureRequest request =
      kind == "thumb" ? kLocalThumbnail : PictureRequest{2400, ContentMode::aspectFit, kLocalJpegQuality};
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
