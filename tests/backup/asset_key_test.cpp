/*
 * Pins how dates become asset keys and millisecond counts: finer units are dropped toward zero,
 * and a missing date counts as 0.
 */
#include "backup/asset_key.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

using std::chrono::milliseconds;

Date at(std::int64_t ms) {
  return Date(milliseconds(ms));
}

// Truncation differs from flooring only below zero: -1500 ms gives -1, not -2, and -999 ms shares
// the key of a missing date.
TEST(AssetKeyTest, WholeSecondsTruncatedTowardZero) {
  struct Case {
    std::optional<Date> modified;
    const char* key;
  } cases[] = {
      {std::nullopt, "ID/L0/001|0"}, {at(0), "ID/L0/001|0"},
      {at(1900), "ID/L0/001|1"},     {at(-1500), "ID/L0/001|-1"},
      {at(-999), "ID/L0/001|0"},     {at(1'700'000'000'999), "ID/L0/001|1700000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(assetKey("ID/L0/001", c.modified), c.key);
}

TEST(AssetKeyTest, MillisecondsTruncatedTowardZero) {
  EXPECT_EQ(millisecondsSince1970(std::nullopt), 0);
  EXPECT_EQ(millisecondsSince1970(Date(std::chrono::microseconds(1'500'900))), 1500);
  EXPECT_EQ(millisecondsSince1970(Date(std::chrono::microseconds(-1'500'900))), -1500);
}

}  // namespace
}  // namespace lumisafe::testing
