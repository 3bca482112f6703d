/*
 * Checks that sniffMime tells a picture or video type from leading bytes alone and answers
 * application/octet-stream when they don't suffice.
 */
#include "core/picture.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

TEST(Picture, SniffedMimeFromTheFirstBytes) {
  // The box type is read at bytes 4 to 7 and the brand at 8 to 11, so 12 bytes are needed. The
  // strings holding zero bytes are given their length, or they would end at the first zero.
  struct Case {
    std::string bytes;
    const char* mime;
  } cases[] = {
      {"\x89PNG", "image/png"},
      {"\x89\x50", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {std::string("\0\0\0\x18", 4) + "ftypheic", "image/heic"},
      {std::string("\0\0\0\x18", 4) + "ftypheix", "image/heic"},
      {std::string("\0\0\0\x18", 4) + "ftypmif1", "video/mp4"},
      {std::string("\0\0\0\x14", 4) + "ftypqt  ", "video/mp4"},
      {std::string("\0\0\0\x14", 4) + "ftypisom" + "more", "video/mp4"},
      {std::string("\0\0\0\x14", 4) + "ftyphe", "application/octet-stream"},  // 10 bytes
      {std::string("\0\0\0\x14", 4) + "ftypqt ", "application/octet-stream"},  // 11 bytes
      {"\x89", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"RIFF....WEBP", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffMime(c.bytes), c.mime) << c.bytes.size();
}

}  // namespace
}  // namespace lumisafe
