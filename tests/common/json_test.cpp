#include "common/json.hpp"

#include <gtest/gtest.h>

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

TEST(Json, InvalidUtf8ThrowsOnlyWhereAsked) {
  const Value value = {{"name", std::string("a\xff")}};
  EXPECT_THROW(toJson(value), Value::type_error);
  EXPECT_EQ(toJsonLenient(value), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace lumisafe
