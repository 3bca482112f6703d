#include "progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumisafe::cli {

std::string humanBytes(double bytes) {
  static const char* const kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  if (!std::isfinite(bytes) || bytes < 0) bytes = 0;
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  // As the page writes them: tenths only below 100 of a unit, halves rounded up, and what rounds up to 1024 of
  // a unit is 1 of the next.
  const bool tenths = unit > 0 && bytes < 100;
  double shown = tenths ? std::floor(bytes * 10 + 0.5) / 10 : std::floor(bytes + 0.5);
  if (shown >= 1024 && unit < 4) {
    shown = 1;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, tenths && shown != std::floor(shown) ? "%.1f %s" : "%.0f %s", shown, kUnits[unit]);
  std::string written = text;
  // Formatted by hand rather than through a locale, which the terminal's settings would decide.
  if (const auto point = written.find('.'); point != std::string::npos) written[point] = ',';
  return written;
}

namespace {

std::string timeLeft(double seconds) {
  const auto left = static_cast<long>(std::lround(std::max(seconds, 0.0)));
  char text[64];
  std::snprintf(text, sizeof text, " · осталось %ld:%02ld", left / 60, left % 60);
  return text;
}

// The bar, then `counts`, then `pace` (the speed and the time left), then the current item.
std::string line(std::int64_t done, std::int64_t total, const std::string& counts, const std::string& pace,
                 const std::string& current, int width) {
  const double share = total > 0 ? std::min(static_cast<double>(done) / static_cast<double>(total), 1.0) : 0;
  const int filled = static_cast<int>(std::lround(share * width));
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
  line += std::to_string(done) + "/" + std::to_string(total);
  line += counts;
  line += pace;
  if (!current.empty()) line += " · " + current;
  return line;
}

}  // namespace

std::string progressLine(const BackupState& state, const TransferProgress& transfer, int width) {
  std::string counts = " · отправлено " + std::to_string(state.uploaded) + " (" +
                       humanBytes(static_cast<double>(transfer.bytesSent));
  if (transfer.bytesTotal > 0) counts += " из " + humanBytes(static_cast<double>(transfer.bytesTotal));
  counts += ")";
  std::string pace;
  // A hub that went silent is said so, rather than shown as a speed sinking towards nothing.
  if (transfer.stalled) {
    pace = " · нет связи";
  } else {
    if (transfer.speed > 0) pace += " · " + humanBytes(transfer.speed) + "/с";
    if (transfer.secondsLeft) pace += timeLeft(*transfer.secondsLeft);
  }
  return line(state.done, state.total, counts, pace, state.current, width);
}

std::string progressLine(const RestoreState& state, std::chrono::duration<double> elapsed, int width) {
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(state.bytes, 0));
  const std::string counts = " · скачано " + humanBytes(static_cast<double>(bytes));
  const double seconds = elapsed.count();
  std::string pace;
  if (seconds > 0.5 && bytes > 0) pace += " · " + humanBytes(static_cast<double>(bytes) / seconds) + "/с";
  if (seconds > 0.5 && state.done > 0 && state.done < state.total)
    pace += timeLeft(seconds / static_cast<double>(state.done) * static_cast<double>(state.total - state.done));
  return line(state.done, state.total, counts, pace, state.current, width);
}

}  // namespace lumisafe::cli
