/*
 * Holds the console progress text to exact strings: sizes from humanBytes, and whole lines from
 * progressLine for a backup and a restore. States are filled in by hand and the restore's elapsed
 * time is passed in, so no clock or transfer affects the results.
 */
#include "progress_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumisafe::cli {
namespace {

constexpr double KiB = 1024;
constexpr double MiB = 1024 * KiB;
constexpr double GiB = 1024 * MiB;

// 7.25 is exact in binary, so "7,3" needs halves rounded up; rounding them to even would give
// "7,2". One byte short of a GiB is about 1023.999999 MiB, which has to move on to "1 ГБ" and not
// read "1024 МБ". Negative and NaN sizes print as zero.
TEST(HumanBytes, DecimalCommaAndTheNextUnitForWhatRoundsUpToIt) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 Б"},
      {-5, "0 Б"},
      {std::numeric_limits<double>::quiet_NaN(), "0 Б"},
      {1023, "1023 Б"},
      {1536, "1,5 КБ"},
      {7.25 * MiB, "7,3 МБ"},
      {150 * MiB, "150 МБ"},
      {99.96 * MiB, "100 МБ"},
      {2 * MiB, "2 МБ"},
      {GiB - 1, "1 ГБ"},
      {2.5 * 1024 * GiB, "2,5 ТБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.bytes), c.text) << c.bytes;
}

// Minutes are not folded into hours: 4096.4 s is 68 × 60 + 16, hence "68:16". A total of zero
// drops the "из" part, and a missing time left drops its own part.
TEST(ProgressLine, BackupShowsBytesOfTotalSpeedAndTimeLeftOrThatTheHubIsSilent) {
  BackupState state;
  state.running = true;
  state.total = 10;
  state.done = 5;
  state.uploaded = 4;
  state.current = "Море 1.jpg";
  const auto transfer = [](double sent, double total, double speed, std::optional<double> left, bool stalled) {
    return TransferProgress{static_cast<std::int64_t>(sent), static_cast<std::int64_t>(total), speed, left, stalled};
  };
  const struct {
    const char* what;
    TransferProgress transfer;
    const char* line;
  } cases[] = {
      {"going", transfer(7.25 * MiB, 120 * MiB, 1.2 * MiB, 94.0, false),
       "[#####.....] 5/10 · отправлено 4 (7,3 МБ из 120 МБ) · 1,2 МБ/с · осталось 1:34 · Море 1.jpg"},
      {"the total not known yet", transfer(512, 0, 0, std::nullopt, false),
       "[#####.....] 5/10 · отправлено 4 (512 Б) · Море 1.jpg"},
      // Silence is said as such; neither a speed sinking to nothing nor a time left at it is shown.
      {"stalled", transfer(7.25 * MiB, 120 * MiB, 0.1 * MiB, std::nullopt, true),
       "[#####.....] 5/10 · отправлено 4 (7,3 МБ из 120 МБ) · нет связи · Море 1.jpg"},
      {"stalled with a speed left over", transfer(7.25 * MiB, 120 * MiB, 1.2 * MiB, 94.0, true),
       "[#####.....] 5/10 · отправлено 4 (7,3 МБ из 120 МБ) · нет связи · Море 1.jpg"},
      {"an hour and more left", transfer(1 * GiB, 3 * GiB, 512 * KiB, 4096.4, false),
       "[#####.....] 5/10 · отправлено 4 (1 ГБ из 3 ГБ) · 512 КБ/с · осталось 68:16 · Море 1.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressLine(state, c.transfer, 10), c.line) << c.what;
}

// Only the bar is clamped: the count still reads 9/4. With no current name set, the line ends
// after the bytes without a trailing separator.
TEST(ProgressLine, ABarNeverRunsPastItsWidth) {
  BackupState state;
  state.total = 4;
  state.done = 9;
  EXPECT_EQ(progressLine(state, TransferProgress{}, 4), "[####] 9/4 · отправлено 0 (0 Б)");
}

// 3 MiB in 2 s gives 1,5 МБ/с. The state sets no byte total, and 0:06 agrees with three remaining
// items at 2 s each.
TEST(ProgressLine, RestoreWritesItsBytesWithADecimalComma) {
  RestoreState state;
  state.total = 4;
  state.done = 1;
  state.bytes = static_cast<std::int64_t>(3 * MiB);
  state.current = "IMG.jpg";
  EXPECT_EQ(progressLine(state, std::chrono::seconds(2), 4),
            "[#...] 1/4 · скачано 3 МБ · 1,5 МБ/с · осталось 0:06 · IMG.jpg");
}

}  // namespace
}  // namespace lumisafe::cli
