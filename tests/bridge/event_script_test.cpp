/*
 * Pins, character for character, the script that hands an event to the page, and checks that a
 * payload which cannot be written gives none.
 */
#include "bridge/event_script.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

TEST(EventScript, CharacterForCharacter) {
  EXPECT_EQ(eventScript("state", Value{{"a", 1}}), R"(window.__photo && window.__photo(...["state",{"a":1}]))");
  EXPECT_EQ(eventScript("state", Value{{"q", "\"\\</script>Ёж"}}),
            R"(window.__photo && window.__photo(...["state",{"q":"\"\\</script>Ёж"}]))");
  EXPECT_EQ(eventScript("state", Value{{"n", 1.5}, {"b", false}, {"z", nullptr}}),
            R"(window.__photo && window.__photo(...["state",{"b":false,"n":1.5,"z":null}]))");
  // A lone 0xFF byte is not valid UTF-8.
  EXPECT_FALSE(eventScript("state", Value{{"bad", std::string("\xff")}}));
}

}  // namespace
}  // namespace lumisafe
