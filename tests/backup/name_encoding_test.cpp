#include "name_encoding.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

TEST(NameEncodingTest, KeepsLettersMarksAndDigitsAndEncodesTheRest) {
  struct Case {
    std::string name;
    std::string encoded;
  } cases[] = {
      {"Море 1.jpg", "Море%201%2Ejpg"},
      {"IMG_0001.HEIC", "IMG%5F0001%2EHEIC"},
      {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // a combining mark (M) and a precomposed letter stay
      {"写真٣.png", "写真٣%2Epng"},                  // letters and a non-ASCII digit stay
      {"½", "½"},                                    // No, a digit of category N
      {"a/b\\c", "a%2Fb%5Cc"},
      {"smile\xF0\x9F\x98\x80", "smile%F0%9F%98%80"},  // a symbol, its four UTF-8 bytes
      {std::string("a\0b", 3), "a%00b"},
      {"100%", "100%25"},
      {"", ""},
      // Bytes that are no UTF-8 come through as the replacement character, the extension as it is.
      {"bad\xFF.jpg", "bad%EF%BF%BD%2Ejpg"},
      {"caf\xE9.jpg", "caf%EF%BF%BD%2Ejpg"},  // Latin-1
      {"\xFF\xFE.JPG", "%EF%BF%BD%EF%BF%BD%2EJPG"},
      {"cut\xD0", "cut%EF%BF%BD"},                                // a sequence cut short
      {"\xED\xA0\x80.png", "%EF%BF%BD%EF%BF%BD%EF%BF%BD%2Epng"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(encodeUploadName(c.name), c.encoded) << c.name;
}

}  // namespace
}  // namespace lumisafe::testing
