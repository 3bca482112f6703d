/*
 * Answers requests about an account's photos: listing them in pages, sending an original whole or
 * in part, removing one, and reading or storing its thumbnail. A handler takes the account and
 * hash from the call, works through the services in call.hub and fills call.response. Problems end
 * it early with an error reply, so the checks stand before the work they guard. Originals are
 * streamed from disk in blocks, while the other answers are built in memory.
 */
#include "http_reply.hpp"
#include "route_table.hpp"
#include "server/byte_range.hpp"
#include "server/listing_request.hpp"

#include <memory>
#include <vector>

namespace lumisafe::server {
namespace {

constexpr std::size_t kMostThumb = 2u << 20;
// The most read at once, 262144 bytes, so memory per answer stays small whatever the file's size.
constexpr std::size_t kReadBlock = 256u << 10;
// Content never changes under its hash, so the client may keep what it fetched.
constexpr const char* kKeep = "private, max-age=31536000, immutable";

Value photoJson(const Photo& photo) {
  Value json = {{"sha", photo.sha},   {"name", photo.name},     {"mime", photo.mime},  {"taken", photo.taken},
                {"size", photo.size}, {"device", photo.device}, {"added", photo.added}};
  // Only when known: a listing without it, as older hubs give, means the zone is unknown.
  if (photo.takenOffset) json["takenOffset"] = *photo.takenOffset;
  return json;
}

// Keeps an absent parameter apart from an empty one: without limit the default of 100 applies,
// while "limit=" is refused by readLimit.
std::optional<std::string> param(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return std::nullopt;
  return request.get_param_value(name);
}

}  // namespace

void listPhotos(Call& call) {
  const std::optional<int> limit = readLimit(param(call.request, "limit"));
  if (!limit) return sendError(call.response, 400, "limit должен быть целым числом от 1");
  std::optional<PhotoCursor> after;
  // An empty cursor means the first page, the same as none.
  if (const auto cursor = param(call.request, "cursor"); cursor && !cursor->empty()) {
    after = readCursor(*cursor);
    if (!after) return sendError(call.response, 400, "Неверный cursor");
  }
  const PhotoPage page = call.hub.index.page(call.account.id, *limit, after);
  Value photos = Value::array();
  for (const Photo& photo : page.photos) photos.push_back(photoJson(photo));
  // The client sends next back as cursor to get the following page; null tells it there is none.
  sendJson(call.response, 200,
           Value{{"items", std::move(photos)}, {"next", page.next ? Value(cursorText(*page.next)) : Value(nullptr)}});
}

void sendOriginal(Call& call) {
  const std::optional<Photo> photo = call.hub.index.find(call.account.id, call.sha);
  if (!photo) return sendError(call.response, 404, "Не найдено");
  // Opened before any header is set, so a missing file can still be answered with a plain 500.
  // Shared ownership lets the content provider keep it open after this function returns.
  auto file = std::make_shared<FileDescriptor>(call.hub.store.open(call.sha));
  if (!*file) return sendError(call.response, 500, "Файл недоступен");

  const auto size = static_cast<std::uint64_t>(photo->size);
  ByteRange range;
  // A repeated Range header is not parsed, just like an absent one, and range keeps its default.
  if (call.request.get_header_value_count("Range") == 1)
    range = readByteRange(call.request.get_header_value("Range"), size);
  httplib::Response& response = call.response;
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("ETag", "\"" + call.sha + "\"");
  response.set_header("Cache-Control", kKeep);
  response.set_header("X-Content-Type-Options", "nosniff");
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    // Tells the client the real size, so it can ask again for a part that exists.
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return sendError(response, 416, "Такой части файла нет");
  }
  std::uint64_t first = 0, length = size;
  if (range.kind == ByteRange::Kind::Part) {
    first = range.first;
    // Both ends are inclusive: bytes 0 to 99 are 100 bytes, and for a file of 1000 the header
    // reads "bytes 0-99/1000".
    length = range.last - range.first + 1;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                             "/" + std::to_string(size));
  } else {
    response.status = 200;
  }
  // The descriptor stays open for the whole answer, even if the photo is removed meanwhile.
  response.set_content_provider(
      length, photo->mime, [file, first](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
        std::vector<char> block(std::min(wanted, kReadBlock));
        // The offset counts from the start of the part being sent, so first is added to get the
        // place in the file: a part starting at 500 with offset 100 reads from 600. Just the bytes
        // really read are passed on.
        const ssize_t got = readAllAt(file->get(), block.data(), block.size(), first + offset);
        if (got <= 0) return false;  // the file is shorter than its record: end the connection
        return sink.write(block.data(), static_cast<std::size_t>(got));
      });
}

void removePhoto(Call& call) {
  // Goes through uploads, not straight to the store, so the file is not deleted here on one
  // account's word.
  if (!call.hub.uploads.remove(call.account.id, call.sha)) return sendError(call.response, 404, "Не найдено");
  sendJson(call.response, 200, Value::object());
}

void sendThumb(Call& call) {
  const std::optional<std::string> jpeg = call.hub.index.thumb(call.account.id, call.sha);
  if (!jpeg) return sendError(call.response, 404, "Не найдено");
  call.response.status = 200;
  call.response.set_header("Cache-Control", kKeep);
  call.response.set_header("X-Content-Type-Options", "nosniff");
  call.response.set_content(*jpeg, "image/jpeg");
}

void storeThumb(Call& call) {
  const std::string& body = call.request.body;
  if (body.size() > kMostThumb) return sendError(call.response, 413, "Слишком большая миниатюра");
  // A JPEG file starts with these three bytes. This checks the kind of data only; the picture is
  // not decoded.
  if (body.size() < 3 || body.compare(0, 3, "\xFF\xD8\xFF") != 0)
    return sendError(call.response, 415, "Миниатюра должна быть в JPEG");
  // Comes after the size and format checks, which need no query.
  if (!call.hub.index.find(call.account.id, call.sha)) return sendError(call.response, 404, "Не найдено");
  switch (call.hub.index.putThumb(call.account.id, call.sha, body)) {
    case ThumbWrite::Stored:
      return sendJson(call.response, 200, Value::object());
    // Still possible after the find above, as the photo may be removed between the two calls.
    case ThumbWrite::NotHeld:
      return sendError(call.response, 404, "Не найдено");
    case ThumbWrite::NoSpace:
      return sendError(call.response, 507, "На сервере не хватает места");
    case ThumbWrite::Failed:
      return sendError(call.response, 500, "Ошибка сервера, попробуйте позже");
  }
}

}  // namespace lumisafe::server
