#include "progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumisafe::cli {

std::string humanBytes(double bytes) {
  static const char* const kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

namespace {

// The bar, then `counts`, then the speed and the time left at the pace so far, then the current item.
std::string line(std::int64_t done, std::int64_t total, const std::string& counts, std::uint64_t bytes,
                 const std::string& current, std::chrono::duration<double> elapsed, int width) {
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
  const int filled = static_cast<int>(std::lround(share * width));
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
  line += std::to_string(done) + "/" + std::to_string(total);
  line += counts;
  const double seconds = elapsed.count();
  if (seconds > 0.5 && bytes > 0) line += " · " + humanBytes(static_cast<double>(bytes) / seconds) + "/с";
  if (seconds > 0.5 && done > 0 && done < total) {
    const auto left =
        static_cast<long>(seconds / static_cast<double>(done) * static_cast<double>(total - done));
    char text[64];
    std::snprintf(text, sizeof text, " · осталось %ld:%02ld", left / 60, left % 60);
    line += text;
  }
  if (!current.empty()) line += " · " + current;
  return line;
}

}  // namespace

std::string progressLine(const BackupState& state, std::uint64_t bytesSent,
                         std::chrono::duration<double> elapsed, int width) {
  const std::string counts = " · отправлено " + std::to_string(state.uploaded) + " (" +
                             humanBytes(static_cast<double>(bytesSent)) + ")";
  return line(state.done, state.total, counts, bytesSent, state.current, elapsed, width);
}

std::string progressLine(const RestoreState& state, std::chrono::duration<double> elapsed, int width) {
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(state.bytes, 0));
  const std::string counts = " · скачано " + humanBytes(static_cast<double>(bytes));
  return line(state.done, state.total, counts, bytes, state.current, elapsed, width);
}

}  // namespace lumisafe::cli
