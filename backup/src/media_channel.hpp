#pragma once

#include "backup/photo_library.hpp"
#include "media_dates.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// What the backup engine and its media helper process (lumisafe-media) say to each other over a stream
// socket: one request, then one reply, each a frame of a four-byte length and that many bytes.

enum class MediaJob : std::uint8_t { picture = 1, creationTime = 2 };

struct MediaRequest {
  MediaJob job = MediaJob::picture;
  MediaType mediaType = MediaType::image;
  PictureRequest picture;                     // for a picture
  std::optional<PictureRequest> alsoPicture;  // a second picture of the file, made from the same decode
  int cpuSeconds = 0;                         // processor time the job may take
  int wallSeconds = 0;                        // time on the clock it may take
  std::string file;
};

// A picture's JPEG bytes, or a creation time in nanoseconds since 1970 with its zone when known; none when
// the file gave none.
struct MediaReply {
  std::optional<std::string> picture;
  std::optional<std::string> alsoPicture;  // when asked for and made
  MediaDate date;
};

std::string encodeRequest(const MediaRequest& request);
std::optional<MediaRequest> decodeRequest(std::string_view bytes);
std::string encodeReply(const MediaReply& reply);
std::optional<MediaReply> decodeReply(std::string_view bytes);

// The largest frame either side accepts: a picture 2400 pixels a side is a few megabytes.
constexpr std::size_t kMostMediaFrame = 64u << 20;

// Sends one frame; false when the other side is gone (never a SIGPIPE).
bool sendFrame(int socket, std::string_view body);
// Receives one frame; none at the end of the stream, on a frame too large, or once `deadline` passes.
std::optional<std::string> receiveFrame(int socket,
                                        std::optional<std::chrono::steady_clock::time_point> deadline = {});

}  // namespace lumisafe
