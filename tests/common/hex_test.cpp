/*
 * Checks that bytes become lower-case hex, two digits each with leading zeros kept, and nothing
 * becomes "".
 */
#include "common/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumisafe {
namespace {

TEST(Hex, LowerCaseTwoDigitsAByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
  EXPECT_EQ(toHex(bytes), "000fa0ff7e");
  EXPECT_EQ(toHex({}), "");
}

}  // namespace
}  // namespace lumisafe
