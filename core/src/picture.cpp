/*
 * Tells a media type from the leading bytes alone, with application/octet-stream for whatever it
 * does not recognise.
 */
#include "core/picture.hpp"

namespace lumisafe {

std::string sniffMime(std::string_view data) {
  const std::string_view head = data.substr(0, 12);
  if (head.starts_with("\x89\x50")) return "image/png";
  if (head.starts_with("\xFF\xD8")) return "image/jpeg";
  if (head.starts_with("GIF")) return "image/gif";
  // Here "ftypheic" from byte 4 gives image/heic, and other brands, such as "ftypisom", give
  // video/mp4.
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return head.substr(8, 3) == "hei" ? "image/heic" : "video/mp4";
  return "application/octet-stream";
}

}  // namespace lumisafe
