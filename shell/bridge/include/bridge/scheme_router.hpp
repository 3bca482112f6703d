#pragma once

#include "common/main_loop.hpp"
#include "common/worker_pool.hpp"
#include "core/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumisafe {

// Where a photo:// request goes: a file of the page, a picture on the hub, or one of the library.
struct SchemeRoute {
  enum class Kind { PageFile, HubPicture, LocalPicture };
  Kind kind = Kind::PageFile;
  std::string pictureKind;  // "thumb" or "orig"
  std::string id;           // content hash, or library identifier in page form
};

// The path of a photo://app/ URL, percent-decoded and without dot segments; none when the URL does
// not parse or names another scheme, host, port or user. GLib's parser reads it, as WebKit's would.
std::optional<std::string> schemeUrlPath(std::string_view url);

// Chooses the route from the URL's decoded path: two segments "thumb"/"orig" + hash, or
// "lthumb"/"lorig" + identifier, are pictures; everything else is a page file.
SchemeRoute routeSchemePath(std::string_view decodedPath);

// The file a page path names inside `webRoot`, or none when it would lie outside it (or is the root).
std::optional<std::filesystem::path> pageFilePath(const std::filesystem::path& webRoot, std::string_view decodedPath);

// One request's way back to the web view. Exactly one of respond+send+finish or fail is used.
class SchemeResponder {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  virtual ~SchemeResponder() = default;
  virtual void respond(int status, const Headers& headers) = 0;
  virtual void send(std::string_view bytes) = 0;
  // The same, handing the bytes over: a responder that can keep them spares a copy of the picture.
  virtual void sendOwned(std::string bytes) { send(bytes); }
  // The bytes of a file open for reading, from its start; a responder that can stream it never holds it whole.
  virtual void sendFile(std::shared_ptr<FileDescriptor> file);
  virtual void finish() = 0;
  // The missing-file error: every failure looks the same to the page.
  virtual void fail() = 0;
};

// Answers photo:// requests. start and stop are called on the main loop's thread; pictures are
// fetched on the worker pool and answered back on the main loop.
class SchemeRouter : public std::enable_shared_from_this<SchemeRouter> {
 public:
  using RequestId = std::uint64_t;
  // Blocking fetchers, called on a worker: (kind, id) -> picture or none.
  using Fetch = std::function<std::optional<Picture>(const std::string& kind, const std::string& id)>;

  SchemeRouter(std::filesystem::path webRoot, Fetch hubPicture, Fetch localPicture, WorkerPool& pool, MainLoop& loop);

  void start(RequestId id, std::string_view url, std::shared_ptr<SchemeResponder> responder);
  // The web view no longer wants the answer: a picture still being fetched is then never answered.
  void stop(RequestId id);

 private:
  void answerPicture(RequestId id, SchemeRoute route, std::shared_ptr<SchemeResponder> responder);

  const std::filesystem::path webRoot_;
  // Shared with the answers under way, which keep them alive on the main thread: a fetch on a
  // worker then needs no copy of its own, nor a count to change there.
  const std::shared_ptr<const Fetch> hubPicture_;
  const std::shared_ptr<const Fetch> localPicture_;
  WorkerPool& pool_;
  MainLoop& loop_;
  std::set<RequestId> fetching_;
  std::set<RequestId> stopped_;
};

}  // namespace lumisafe
