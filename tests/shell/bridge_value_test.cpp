/*
 * Checks the conversion between page values and the program's own Value in both directions, using
 * a bare JavaScriptCore context with no window or page. Values from scripts are turned into Value
 * and compared there; replies going the other way are stored as globals and examined by a second
 * script, so the page's own strict equality judges them.
 */
#include "app/bridge_handler.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

// The kinds that must survive the crossing; signed and unsigned integers are one kind here.
std::string kind(const Value& value) {
  // This test comes first because type_name() says "number" for integers and floats alike.
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "float";
  return value.type_name();
}

// Every test gets a fresh context, so a global such as "reply" set by one is not seen by another.
class BridgeValue : public ::testing::Test {
 protected:
  Value roundTrip(const char* script) {
    // The length -1 means the script ends at its null byte. The evaluated value arrives as an
    // owned reference, which adopt takes over without adding another.
    GObjectPtr<JSCValue> value = adopt(jsc_context_evaluate(context.get(), script, -1));
    return bridgeValueFromJs(value.get());
  }
  GObjectPtr<JSCContext> context = adopt(jsc_context_new());
};

TEST_F(BridgeValue, PageValuesKeepTheirKinds) {
  struct Case {
    const char* script;
    Value expected;
  } cases[] = {
      {"({method: 'state'})", {{"method", "state"}}},
      {"({method: 'set', args: {key: 'accent', value: null}})", {{"method", "set"}, {"args", {{"key", "accent"}, {"value", nullptr}}}}},
      {"({n: 5, f: 1.5, t: true, s: 'привет \"\\\\'})", {{"n", 5}, {"f", 1.5}, {"t", true}, {"s", "привет \"\\"}}},
      {"[1, 'two', [3]]", Value::array({1, "two", Value::array({3})})},
      {"'state'", "state"},
      {"7", 7},
      {"null", nullptr},
      {"undefined", nullptr},
      {"(function () {})", nullptr},
  };
  for (const Case& c : cases) {
    const Value got = roundTrip(c.script);
    EXPECT_EQ(got, c.expected) << c.script;
    // Equality alone is not enough: a Value holding 5 equals one holding 5.0, so a changed kind
    // would pass unnoticed.
    EXPECT_EQ(kind(got), kind(c.expected)) << c.script;
  }
  // JavaScript has a single number type, so the kind must follow from the value: 5 is whole, 5.5
  // is not.
  EXPECT_EQ(kind(roundTrip("({n: 5})")["n"]), "integer");
  EXPECT_EQ(kind(roundTrip("({n: 5.5})")["n"]), "float");
}

TEST_F(BridgeValue, RepliesReachThePageAsTheirOwnKinds) {
  const Value reply = {{"status", 401}, {"json", {{"error", "Нужно войти"}}}, {"ratio", 0.25}, {"ok", false}};
  GObjectPtr<JSCValue> value = jsFromBridgeValue(context.get(), reply);
  jsc_context_set_value(context.get(), "reply", value.get());
  GObjectPtr<JSCValue> check = adopt(jsc_context_evaluate(
      context.get(),
      "Number.isInteger(reply.status) && reply.status === 401 && reply.json.error === 'Нужно войти' && "
      "reply.ratio === 0.25 && reply.ok === false",
      -1));
  EXPECT_TRUE(jsc_value_to_boolean(check.get()));
}

// A reply that came as JSON text becomes the value that text says, not what a Value would write again (which
// would, for one, put every object's keys in sorted order).
TEST_F(BridgeValue, RepliesAsTextAreReadAsTheyStand) {
  // The keys are deliberately unsorted ("taken" before "name", "z" before "a") and there are no
  // spaces, so JSON.stringify gives back this exact text only if the order was kept.
  const std::string text = R"([{"lid":"B~L0~001","taken":-2,"name":"Фото","sha":null},{"z":1.5,"a":[]}])";
  GObjectPtr<JSCValue> value = jsFromReply(context.get(), ReplyValue::fromJson(text));
  jsc_context_set_value(context.get(), "reply", value.get());
  GObjectPtr<JSCValue> check = adopt(jsc_context_evaluate(context.get(), "JSON.stringify(reply)", -1));
  // The string is newly allocated by the library and has to be released with g_free.
  std::unique_ptr<char, decltype(&g_free)> seen(jsc_value_to_string(check.get()), &g_free);
  EXPECT_EQ(std::string(seen.get()), text);

  GObjectPtr<JSCValue> plain = jsFromReply(context.get(), ReplyValue(Value{{"ok", true}}));
  jsc_context_set_value(context.get(), "plain", plain.get());
  check = adopt(jsc_context_evaluate(context.get(), "plain.ok === true", -1));
  EXPECT_TRUE(jsc_value_to_boolean(check.get()));
}

TEST_F(BridgeValue, TextThatIsNotUtf8IsMendedNotDropped) {
  // The literal is split because "\xffb" would be read as one longer hex escape. The byte 0xFF
  // never occurs in UTF-8 and becomes U+FFFD, while the letters around it stay.
  GObjectPtr<JSCValue> value = jsFromBridgeValue(context.get(), Value{{"name", std::string("a\xff" "b")}});
  jsc_context_set_value(context.get(), "reply", value.get());
  GObjectPtr<JSCValue> check = adopt(jsc_context_evaluate(context.get(), "reply.name === 'a\\ufffdb'", -1));
  EXPECT_TRUE(jsc_value_to_boolean(check.get()));
}

}  // namespace
}  // namespace lumisafe
