#include "common/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumisafe {
namespace {

TEST(Json, NumbersKeepTheirKinds) {
  auto value = parseJson(R"({"count":3,"ratio":3.0,"big":9007199254740993,"neg":-2})");
  ASSERT_TRUE(value);
  EXPECT_TRUE((*value)["count"].is_number_integer());
  EXPECT_TRUE((*value)["ratio"].is_number_float());
  EXPECT_EQ((*value)["big"].get<std::int64_t>(), 9007199254740993);
  EXPECT_EQ(toJson(*value), R"({"big":9007199254740993,"count":3,"neg":-2,"ratio":3.0})");
}

TEST(Json, MalformedTextIsNoneNotAThrow) {
  for (const char* text : {"", "{", "[1,]", "nul", "{\"a\":1}x", "\xff"}) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
  EXPECT_TRUE(parseJson("[]"));
  EXPECT_TRUE(parseJson("null"));
}

// Arrays `depth` deep.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Copying, comparing or writing a value a million deep would overflow the stack, so no such value may enter.
TEST(Json, NestingDeeperThanTheLimitIsRefused) {
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(1000000), false},
      {std::string(1000000, '['), false},
      {R"({"a":)" + nested(kMaxJsonDepth - 1) + "}", true},
      {R"({"a":)" + nested(kMaxJsonDepth) + "}", false},
      {R"({"a":{"b":)" + nested(kMaxJsonDepth - 2) + "}}", true},
      // Brackets inside strings are text, also after an escaped quote.
      {"[\"" + std::string(2000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(2000, '{') + "\"]", true},
      {"[\"\\\\\"," + nested(kMaxJsonDepth) + "]", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parseJson(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.text.substr(0, 40);
    if (parsed) {
      EXPECT_TRUE(withinJsonDepth(*parsed));
    }
  }
}

TEST(Json, DepthOfABuiltValueIsFoundWithoutRecursion) {
  Value deep = Value::array();
  for (int level = 1; level < 200000; ++level) deep = Value::array({std::move(deep)});
  EXPECT_FALSE(withinJsonDepth(deep));
  EXPECT_TRUE(withinJsonDepth(*parseJson(nested(kMaxJsonDepth))));
  EXPECT_FALSE(withinJsonDepth(Value{{"a", *parseJson(nested(kMaxJsonDepth))}}));
  EXPECT_TRUE(withinJsonDepth(Value{{"a", 1}, {"b", {1, 2}}}, 2));
  EXPECT_FALSE(withinJsonDepth(Value{{"a", 1}, {"b", {1, {3}}}}, 2));
  EXPECT_TRUE(withinJsonDepth(Value("text"), 0));
}

TEST(Json, InvalidUtf8ThrowsOnlyWhereAsked) {
  const Value value = {{"name", std::string("a\xff")}};
  EXPECT_THROW(toJson(value), Value::type_error);
  EXPECT_EQ(toJsonLenient(value), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, AppendedStringsAreWrittenAsTheLibraryWritesThem) {
  using namespace std::string_literals;
  // Plain names, and every kind of text the fast path must hand over: quotes, backslashes, control
  // characters (NUL among them), DEL, letters beyond ASCII, and bytes that are not UTF-8 (a lone
  // continuation, a cut sequence, an overlong form, a byte never valid).
  const std::string texts[] = {"",
                               "2020/album 001/IMG_0001.JPG",
                               "a \"b\".heic",
                               "back\\slash/",
                               "tab\tline\nreturn\r\x01\x1F"s,
                               "nul\0inside"s,
                               "del \x7F",
                               "Фото/Море 1.jpg",
                               "</script>",
                               "lone \x80 continuation",
                               "cut \xC3",
                               "overlong \xC0\xAF",
                               "never \xFF valid/x.mov"};
  for (const std::string& text : texts) {
    std::string out = "[1,";
    appendJsonString(out, text);
    EXPECT_EQ(out, "[1," + toJsonLenient(Value(text))) << text;
    // Text that is UTF-8 reads back as it was; the rest with U+FFFD in place of its bad bytes.
    const std::optional<Value> back = parseJson(out + "]");
    ASSERT_TRUE(back) << text;
    bool utf8 = true;
    try {
      toJson(Value(text));
    } catch (const Value::type_error&) {
      utf8 = false;
    }
    if (utf8)
      EXPECT_EQ((*back)[1], text);
    else
      EXPECT_NE((*back)[1].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << text;
  }
  std::string plain;
  appendJsonString(plain, "a/b c");
  EXPECT_EQ(plain, "\"a/b c\"") << "a slash needs no escape";
}

}  // namespace
}  // namespace lumisafe
