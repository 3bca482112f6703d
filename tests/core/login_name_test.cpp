#include "core/login_name.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

TEST(LoginName, TrimsTabsAndSpaceSeparatorsThenLowerCases) {
  struct Case {
    const char* typed;
    const char* login;
  } cases[] = {
      {"  \tIvan@Example.ORG ", "ivan@example.org"},
      {"\u00A0Пётр\u3000", "пётр"},           // no-break and ideographic spaces are Zs
      {"\nbob\n", "\nbob\n"},                 // line breaks stay
      {" a b ", "a b"},
      {"\t \t", ""},
      {"ALICE", "alice"},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseLogin(c.typed), c.login) << c.typed;
}

}  // namespace
}  // namespace lumisafe
