/*
 * Tables of input text and expected results drive `readSize`, `readPort` and `readCount`, and a
 * small map of command shapes drives `readCommandLine`. A refusal comes back as an empty optional,
 * or for a command line as a false result together with a message in the caller's `problem`
 * string. The functions are called directly, so no hub or folder is needed.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace lumisafe::server::cli {
namespace {

struct SizeCase {
  const char* text;
  // `nullopt` means the text is refused, which differs from the valid size 0.
  std::optional<std::uint64_t> bytes;
};

// Whole decimal numbers only: what a C parser would also take as a float (an exponent, a hexadecimal
// float, a fraction) or skip (a sign, spaces) is refused, and so is every byte outside ASCII.
TEST(HubOptions, SizesAreWholeDecimalNumbersWithAUnit) {
  // The largest sizes sit on both sides of the 64-bit limit. 16777215T is (2^24 - 1) * 2^40 and
  // fits, while 16777216T is exactly 2^64, which would wrap to 0 if the multiplication were not
  // checked.
  const SizeCase cases[] = {
      {"0", 0},
      {"500000", 500000},
      {"007", 7},
      {"1K", 1024},
      {"20G", 20ull << 30},
      {"20g", 20ull << 30},
      {"20GB", 20ull << 30},
      {"20Gb", 20ull << 30},
      {"3t", 3ull << 40},
      {"5B", 5},
      {"16777215T", 16777215ull << 40},
      {"18446744073709551615", 18446744073709551615ull},
      {"", std::nullopt},
      {"G", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1p4", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5T", std::nullopt},
      {"1,5G", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5 G", std::nullopt},
      {"5GG", std::nullopt},
      {"5KB2", std::nullopt},
      {"5X", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"\xd9\xa3", std::nullopt},       // ARABIC-INDIC DIGIT THREE
      {"5\xef\xbc\xa7", std::nullopt},  // FULLWIDTH G
      {"\xff", std::nullopt},
      {"16777216T", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // The quotes around the text make a leading or trailing space visible in a failure message.
  for (const SizeCase& c : cases) EXPECT_EQ(readSize(c.text), c.bytes) << '"' << c.text << '"';
}

struct NumberCase {
  const char* text;
  std::optional<int> port;
  std::optional<int> count;
};

// One text is read both ways because the ranges differ at each end: 0 is a port but no count, and
// 65536 to 999999 are counts but no ports.
TEST(HubOptions, PortsAndCountsAreWholeDecimalNumbersInRange) {
  const NumberCase cases[] = {
      {"0", 0, std::nullopt},
      {"1", 1, 1},
      {"8443", 8443, 8443},
      {"08443", 8443, 8443},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, 65536},
      {"999999", std::nullopt, 999999},
      {"1000000", std::nullopt, std::nullopt},
      {"99999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+8", std::nullopt, std::nullopt},
      {"8e3", std::nullopt, std::nullopt},
      {"0x1F", std::nullopt, std::nullopt},
      {"5.0", std::nullopt, std::nullopt},
      {" 80", std::nullopt, std::nullopt},
      {"80 ", std::nullopt, std::nullopt},
      {"http", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},
      {"8\xc2\xb2", std::nullopt, std::nullopt},  // SUPERSCRIPT TWO
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(readPort(c.text), c.port) << '"' << c.text << '"';
    EXPECT_EQ(readCount(c.text), c.count) << '"' << c.text << '"';
  }
}

TEST(HubOptions, CommandLineShapes) {
  // The numbers say how many words follow the folder: none for `serve`, exactly two for
  // `delete-photo`.
  const std::map<std::string, CommandShape> shapes = {
      {"serve", {{"port"}, {"quiet"}, 0, 0}},
      {"delete-photo", {{}, {}, 2, 2}},
  };
  std::string problem;
  const auto serve = readCommandLine({"serve", "DIR", "--quiet", "--port=0"}, shapes, problem);
  ASSERT_TRUE(serve) << problem;
  EXPECT_EQ(serve->folder, "DIR");
  EXPECT_TRUE(serve->flag("quiet"));
  EXPECT_EQ(serve->option("port"), "0");

  const auto photo = readCommandLine({"delete-photo", "DIR", "LOGIN", "SHA"}, shapes, problem);
  ASSERT_TRUE(photo) << problem;
  EXPECT_EQ(photo->arguments, (std::vector<std::string>{"LOGIN", "SHA"}));

  EXPECT_TRUE(readCommandLine({"serve", "-h"}, shapes, problem)->help);
  // In order: no folder, a word too many, an option without its value, a value given to a flag, an
  // unknown option, an argument too few, an unknown command, and no words at all.
  const std::vector<std::vector<std::string>> refused = {{"serve"},
                                                         {"serve", "DIR", "EXTRA"},
                                                         {"serve", "DIR", "--port"},
                                                         {"serve", "DIR", "--quiet=yes"},
                                                         {"serve", "DIR", "--days", "2"},
                                                         {"delete-photo", "DIR", "LOGIN"},
                                                         {"frobnicate", "DIR"},
                                                         {}};
  for (const auto& args : refused) {
    // Without this, the message of the previous refusal would satisfy the check below.
    problem.clear();
    // `back()` on an empty vector is undefined, and the last row is empty.
    EXPECT_FALSE(readCommandLine(args, shapes, problem)) << (args.empty() ? "" : args.back());
    EXPECT_FALSE(problem.empty());
  }
}

}  // namespace
}  // namespace lumisafe::server::cli
