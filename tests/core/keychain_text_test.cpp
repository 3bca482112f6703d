#include "keychain_text.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

TEST(KeychainText, EachMaximalInvalidSequenceBecomesOneReplacementCharacter) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"анна@пример.рф 😀", "анна@пример.рф 😀"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF\xFE", "\uFFFD\uFFFD"},                    // never valid anywhere
      {"\xE2\x82", "\uFFFD"},                          // a cut-off sequence at the end
      {"\xE2\x82z", "\uFFFDz"},                        // ... and in the middle
      {"\xF0\x9F\x98", "\uFFFD"},                      // three of four bytes
      {"\x80\xBF", "\uFFFD\uFFFD"},                    // stray continuation bytes
      {"\xC0\xAF", "\uFFFD\uFFFD"},                    // overlong "/"
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},          // overlong, three bytes
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},          // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xC3", "\uFFFD"},
      {"\xC3\xA9\xC3", "é\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeKeychainText(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace lumisafe::testing
