/*
 * Turns requests and replies into bytes and back, and moves those bytes over a stream socket as
 * length-prefixed frames. One side passes the result of an encode function to sendFrame, and the
 * other hands what receiveFrame returns to the matching decode function. The formats carry no
 * field names or version, so each encoder and its decoder must keep the same fields, widths and
 * order. Decoding runs through Reader, whose failure is remembered, so the decoders read straight
 * on and judge the outcome at the end.
 */
#include "media_channel.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace lumisafe {
namespace {

// Writes the lowest byte first, whatever the machine's own order: 300 in two bytes becomes 2C 01.
// Bits above the given width are dropped.
void putNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads numbers and text from the front of a frame; any read past its end leaves it failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t number(int bytes) {
    if (bytes_.size() < static_cast<std::size_t>(bytes)) {
      // The failure stays set even if a later, shorter read succeeds, so a caller may check once
      // after its last read.
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    // Goes through unsigned char because a plain char of 0x80 or more may be negative and would
    // spoil the higher bits.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
    bytes_.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
  }
  std::string text() {
    const std::uint64_t length = number(4);
    // The length is compared with what is left before anything is copied, so a false one allocates
    // nothing.
    if (failed_ || bytes_.size() < length) {
      failed_ = true;
      return {};
    }
    std::string value(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return value;
  }
  bool more() const { return !failed_ && !bytes_.empty(); }
  // True when everything was read and nothing is left over.
  bool whole() const { return !failed_ && bytes_.empty(); }

 private:
  std::string_view bytes_;
  bool failed_ = false;
};

// Fills `buffer` from the socket; false at the end of the stream or once the deadline passes.
bool receiveAll(int socket, char* buffer, std::size_t size,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::size_t got = 0;
  while (got < size) {
    // The time left is worked out again on each pass, so neither interruptions nor data trickling
    // in extend the deadline. Without a deadline, recv simply blocks.
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // The cast above rounds down, so less than a whole millisecond left already counts as
      // passed.
      if (left.count() <= 0) return false;
      pollfd ready{socket, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
    }
    const ssize_t now = ::recv(socket, buffer + got, size - got, 0);
    if (now < 0 && errno == EINTR) continue;
    // Zero means the other side closed the stream; bytes received before that stay in the buffer
    // but the read still fails.
    if (now <= 0) return false;
    got += static_cast<std::size_t>(now);
  }
  return true;
}

// UTC-12:00 to UTC+14:00 are the zones in use; an offset beyond 16 hours is no zone.
constexpr int kMostOffsetMinutes = 16 * 60;

// Caps instead of wrapping: a -1 sent as 4294967295 arrives as INT_MAX, not as a negative number.
int smallNumber(std::uint64_t value) {
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

std::string encodeRequest(const MediaRequest& request) {
  std::string out;
  putNumber(out, static_cast<std::uint8_t>(request.job), 1);
  putNumber(out, static_cast<std::uint8_t>(request.mediaType), 1);
  putNumber(out, static_cast<std::uint32_t>(request.picture.side), 4);
  putNumber(out, request.picture.mode == ContentMode::aspectFit ? 1 : 0, 1);
  putNumber(out, static_cast<std::uint32_t>(request.picture.quality), 4);
  putNumber(out, static_cast<std::uint32_t>(request.cpuSeconds), 4);
  putNumber(out, static_cast<std::uint32_t>(request.wallSeconds), 4);
  putNumber(out, request.file.size(), 4);
  out += request.file;
  // No flag announces the second picture; decodeRequest infers it from bytes left after the file
  // name. A new field after the name would therefore be taken for it.
  if (request.alsoPicture) {
    putNumber(out, static_cast<std::uint32_t>(request.alsoPicture->side), 4);
    putNumber(out, request.alsoPicture->mode == ContentMode::aspectFit ? 1 : 0, 1);
    putNumber(out, static_cast<std::uint32_t>(request.alsoPicture->quality), 4);
  }
  return out;
}

std::optional<MediaRequest> decodeRequest(std::string_view bytes) {
  Reader in(bytes);
  MediaRequest request;
  const auto job = in.number(1);
  const auto mediaType = in.number(1);
  request.picture.side = smallNumber(in.number(4));
  request.picture.mode = in.number(1) == 1 ? ContentMode::aspectFit : ContentMode::aspectFill;
  request.picture.quality = smallNumber(in.number(4));
  request.cpuSeconds = smallNumber(in.number(4));
  request.wallSeconds = smallNumber(in.number(4));
  request.file = in.text();
  if (in.more()) {
    PictureRequest also;
    also.side = smallNumber(in.number(4));
    also.mode = in.number(1) == 1 ? ContentMode::aspectFit : ContentMode::aspectFill;
    also.quality = smallNumber(in.number(4));
    request.alsoPicture = also;
  }
  // Failed reads gave zeros, so nothing read above counts until this check passes. It also comes
  // before the casts to the enums, and refuses a second picture cut short.
  if (!in.whole() || (job != 1 && job != 2) || mediaType > 3 || request.file.empty()) return std::nullopt;
  request.job = static_cast<MediaJob>(job);
  request.mediaType = static_cast<MediaType>(mediaType);
  return request;
}

std::string encodeReply(const MediaReply& reply) {
  std::string out;
  // The first byte names the kind of reply, and the fuller cases are tested first: with one
  // picture tested before two, the second would never be sent.
  if (reply.picture && reply.alsoPicture) {
    putNumber(out, 4, 1);
    putNumber(out, reply.picture->size(), 4);
    out += *reply.picture;
    putNumber(out, reply.alsoPicture->size(), 4);
    out += *reply.alsoPicture;
  } else if (reply.picture) {
    putNumber(out, 1, 1);
    putNumber(out, reply.picture->size(), 4);
    out += *reply.picture;
  } else if (reply.date.time && reply.date.offsetMinutes) {
    putNumber(out, 5, 1);
    putNumber(out, static_cast<std::uint64_t>(*reply.date.time), 8);
    // Two bytes in two's complement: -300 minutes goes out as 65236, and decodeReply's casts turn
    // it back into -300.
    putNumber(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(*reply.date.offsetMinutes)), 2);
  } else if (reply.date.time) {
    putNumber(out, 2, 1);
    putNumber(out, static_cast<std::uint64_t>(*reply.date.time), 8);
  } else if (reply.date.unread) {
    putNumber(out, 3, 1);
  } else {
    putNumber(out, 0, 1);
  }
  return out;
}

std::optional<MediaReply> decodeReply(std::string_view bytes) {
  Reader in(bytes);
  MediaReply reply;
  const auto kind = in.number(1);
  if (kind == 1 || kind == 4) reply.picture = in.text();
  if (kind == 4) reply.alsoPicture = in.text();
  if (kind == 2 || kind == 5) reply.date.time = static_cast<std::int64_t>(in.number(8));
  if (kind == 5) {
    const int minutes = static_cast<std::int16_t>(static_cast<std::uint16_t>(in.number(2)));
    if (minutes < -kMostOffsetMinutes || minutes > kMostOffsetMinutes) return std::nullopt;
    reply.date.offsetMinutes = minutes;
  }
  reply.date.unread = kind == 3;
  // An empty body reads as kind 0, the reply with nothing in it, and only whole() tells the two
  // apart.
  if (!in.whole() || kind > 5) return std::nullopt;
  return reply;
}

bool sendFrame(int socket, std::string_view body) {
  // receiveFrame refuses the same size, so such a body is turned down before any byte goes out.
  if (body.size() > kMostMediaFrame) return false;
  std::string frame;
  frame.reserve(4 + body.size());
  putNumber(frame, body.size(), 4);
  frame += body;
  std::string_view rest = frame;
  while (!rest.empty()) {
    const ssize_t sent = ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take only part of the frame; the loop goes on with the remainder.
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<std::string> receiveFrame(int socket,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  char header[4];
  if (!receiveAll(socket, header, sizeof header, deadline)) return std::nullopt;
  Reader lengthReader(std::string_view(header, sizeof header));
  const std::uint64_t length = lengthReader.number(4);
  // Checked before the body is allocated. The refused body stays unread in the socket, so no
  // further frame can be read from it.
  if (length > kMostMediaFrame) return std::nullopt;
  std::string body(length, '\0');
  // The same deadline covers header and body together. A length of zero gives an empty string, not
  // none.
  if (!receiveAll(socket, body.data(), body.size(), deadline)) return std::nullopt;
  return body;
}

}  // namespace lumisafe
