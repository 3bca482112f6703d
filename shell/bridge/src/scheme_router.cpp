#include "bridge/scheme_router.hpp"

#include "common/async.hpp"
#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"
#include "common/files.hpp"
#include "core/platform.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace lumisafe {
namespace {

// Rows with the same kind must carry the same cacheControl, because cacheControlFor returns the
// first match by kind alone.
struct RouteRow {
  std::string_view segment;
  SchemeRoute::Kind kind;
  std::string_view pictureKind;
  std::string_view cacheControl;
};

// The picture routes; any other path is a page file.
constexpr RouteRow kPictureRoutes[] = {
    {"lthumb", SchemeRoute::Kind::LocalPicture, "thumb", "max-age=3600"},
    {"lorig", SchemeRoute::Kind::LocalPicture, "orig", "max-age=3600"},
    {"thumb", SchemeRoute::Kind::HubPicture, "thumb", "max-age=86400"},
    {"orig", SchemeRoute::Kind::HubPicture, "orig", "max-age=86400"},
};

std::string_view cacheControlFor(SchemeRoute::Kind kind) {
  for (const RouteRow& row : kPictureRoutes)
    if (row.kind == kind) return row.cacheControl;
  return {};
}

}  // namespace

std::optional<std::string> schemeUrlPath(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!uri) return std::nullopt;
  // Only the app's own origin is ours: a page of another host, or another scheme, is never served from ours.
  const char* scheme = g_uri_get_scheme(uri.get());  // always lower-case
  const char* host = g_uri_get_host(uri.get());
  if (std::string_view(scheme) != "photo" || !host || g_ascii_strcasecmp(host, "app") != 0 ||
      g_uri_get_port(uri.get()) != -1 || g_uri_get_userinfo(uri.get()))
    return std::nullopt;
  return std::string(g_uri_get_path(uri.get()));
}

// Empty segments are skipped, so "/thumb/abc" and "//thumb/abc/" both give a HubPicture with id
// "abc". "/thumb/a/b" counts three segments and falls through to the default route, which start
// treats as a page file.
SchemeRoute routeSchemePath(std::string_view decodedPath) {
  // The first two non-empty segments, and whether there are more.
  std::string_view parts[2];
  int count = 0;
  for (std::size_t start = 0; start <= decodedPath.size() && count <= 2;) {
    // Without a further slash, find gives npos and min turns it into the path's size; start then
    // passes the end and the loop stops.
    const std::size_t end = std::min(decodedPath.find('/', start), decodedPath.size());
    if (end > start) {
      if (count < 2) parts[count] = decodedPath.substr(start, end - start);
      ++count;
    }
    start = end + 1;
  }
  if (count == 2) {
    for (const RouteRow& row : kPictureRoutes)
      if (parts[0] == row.segment) return {row.kind, std::string(row.pictureKind), std::string(parts[1])};
  }
  return {};
}

// The check is on the text of the path and does not ask whether the file exists. With root
// "/srv/web", "/../etc" normalises to "/srv/etc" and is refused; so is "//etc", whose remainder
// "/etc" is absolute and replaces the root when joined.
std::optional<std::filesystem::path> pageFilePath(const std::filesystem::path& webRoot, std::string_view decodedPath) {
  const std::filesystem::path root = webRoot.lexically_normal();
  const std::string relative = decodedPath == "/" ? "index.html" : std::string(decodedPath.substr(decodedPath.empty() ? 0 : 1));
  const std::filesystem::path candidate = (root / relative).lexically_normal();
  std::string rootText = root.string();
  // The closing slash keeps a sibling such as "/srv/web2" from passing as a child of "/srv/web".
  if (!rootText.ends_with('/')) rootText += '/';
  if (!candidate.string().starts_with(rootText) || candidate.string() == rootText) return std::nullopt;
  return candidate;
}

SchemeRouter::SchemeRouter(std::filesystem::path webRoot, Fetch hubPicture, Fetch localPicture, WorkerPool& pool,
                           MainLoop& loop)
    : webRoot_(std::move(webRoot)),
      hubPicture_(std::make_shared<const Fetch>(std::move(hubPicture))),
      localPicture_(std::make_shared<const Fetch>(std::move(localPicture))),
      pool_(pool),
      loop_(loop) {}

void SchemeRouter::start(RequestId id, std::string_view url, std::shared_ptr<SchemeResponder> responder) {
  const std::optional<std::string> parsed = schemeUrlPath(url);
  if (!parsed) {
    responder->fail();
    return;
  }
  const std::string& path = *parsed;
  SchemeRoute route = routeSchemePath(path);
  if (route.kind != SchemeRoute::Kind::PageFile) {
    answerPicture(id, std::move(route), std::move(responder));
    return;
  }
  const std::optional<std::filesystem::path> file = pageFilePath(webRoot_, path);
  // A refused path and an unreadable file end alike in fail, before any status has been sent.
  std::optional<std::string> bytes = file ? readFileBytes(*file) : std::nullopt;
  if (!bytes) {
    responder->fail();
    return;
  }
  responder->respond(200, {{"Content-Type", mimeTypeOf(file->filename().string())}});
  responder->sendOwned(std::move(*bytes));
  responder->finish();
}

// The block is reused on each pass, so send must be done with the bytes when it returns. The
// offset advances by what was actually read, so a short read leaves no gap.
void SchemeResponder::sendFile(std::shared_ptr<FileDescriptor> file) {
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::uint64_t at = 0;
  for (ssize_t got; (got = readAllAt(file->get(), block.get(), kBlockSize, at)) > 0; at += static_cast<std::uint64_t>(got))
    send({block.get(), static_cast<std::size_t>(got)});
}

// Ids not in flight are ignored; otherwise a late stop would stay in the set and silence a later
// request reusing the id.
void SchemeRouter::stop(RequestId id) {
  if (fetching_.contains(id)) stopped_.insert(id);
}

// The router must be owned by a shared_ptr: without one, weak_from_this is empty and the
// completion returns without answering.
void SchemeRouter::answerPicture(RequestId id, SchemeRoute route, std::shared_ptr<SchemeResponder> responder) {
  fetching_.insert(id);
  std::shared_ptr<const Fetch> fetch = route.kind == SchemeRoute::Kind::HubPicture ? hubPicture_ : localPicture_;
  const Fetch* fetching = fetch.get();
  std::weak_ptr<SchemeRouter> weak = weak_from_this();
  // The completion holds the fetcher until the work has returned: runAsync hands it back to
  // the main loop only then.
  runAsync(pool_, loop_,
           [fetching, kind = std::move(route.pictureKind), target = std::move(route.id)] {
             return (*fetching)(kind, target);
           },
           Completion<std::optional<Picture>>([weak, id, kind = route.kind, responder, fetch = std::move(fetch)](
                                                  Result<std::optional<Picture>> result) {
             auto self = weak.lock();
             if (!self) return;
             self->fetching_.erase(id);
             // A stopped request gets no further calls on its responder, not even fail.
             if (self->stopped_.erase(id)) return;
             // A failed fetch and one that found no picture are treated the same.
             std::optional<Picture> picture = result.ok() ? std::move(result.get()) : std::nullopt;
             if (!picture) {
               responder->fail();
               return;
             }
             responder->respond(200, {{"Content-Type", picture->mime}, {"Cache-Control", std::string(cacheControlFor(kind))}});
             if (picture->file) responder->sendFile(std::move(picture->file));
             else responder->sendOwned(std::move(picture->bytes));
             responder->finish();
           }));
}

}  // namespace lumisafe
