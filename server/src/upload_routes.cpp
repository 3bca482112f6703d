/*
 * Turns upload requests into calls on the hub's uploads and the results into JSON replies. A
 * client probes for the offset to send from, then sends chunks; each accepted chunk returns the
 * next offset, until 201 reports the file stored.
 */
#include "http_reply.hpp"
#include "route_table.hpp"
#include "server/chunk_headers.hpp"

namespace lumisafe::server {

void probeUpload(Call& call) {
  const ProbeAnswer answer = call.hub.uploads.probe(call.account.id, call.sha);
  sendJson(call.response, 200, Value{{"exists", answer.exists}, {"offset", answer.offset}});
}

void storeChunk(Call& call) {
  // Passes on every value of a header, so a repeated one arrives as several values and an absent
  // one as an empty list.
  const auto headers = readChunkHeaders([&call](const char* name) {
    std::vector<std::string> values;
    const std::size_t count = call.request.get_header_value_count(name);
    for (std::size_t i = 0; i < count; ++i) values.push_back(call.request.get_header_value(name, i));
    return values;
  });
  if (const auto* problem = std::get_if<std::string>(&headers)) return sendError(call.response, 400, *problem);

  const ChunkResult result =
      call.hub.uploads.chunk(call.account.id, call.sha, std::get<ChunkHeaders>(headers), call.request.body);
  httplib::Response& response = call.response;
  switch (result.outcome) {
    case ChunkOutcome::Stored:
      return sendJson(response, 200, Value{{"offset", result.offset}});
    // The offset equals the total here, so it serves as the file's size.
    case ChunkOutcome::Completed:
      return sendJson(response, 201, Value{{"sha", call.sha}, {"size", result.offset}});
    // The offset lets the client realign without a new probe: with 100 bytes held, a chunk at 50
    // gets 409 and 100.
    case ChunkOutcome::WrongOffset:
      return sendJson(response, 409, Value{{"offset", result.offset}, {"error", "Ожидается другое смещение"}});
    case ChunkOutcome::Invalid:
      return sendError(response, 400, result.problem);
    case ChunkOutcome::NoSpace:
      return sendError(response, 507, "На сервере не хватает места");
    case ChunkOutcome::Mismatch:
      return sendError(response, 422, "Содержимое не совпало с хешем, загрузка отброшена");
    case ChunkOutcome::Failed:
      return sendError(response, 500, "Ошибка сервера, попробуйте позже");
  }
}

}  // namespace lumisafe::server
