#include "progress_line.hpp"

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

std::string progressLine(const BackupState& state, std::uint64_t bytesSent, std::chrono::duration<double> elapsed,
                         int width) {
  const double share = state.total > 0 ? static_cast<double>(state.done) / static_cast<double>(state.total) : 0;
  const int filled = static_cast<int>(std::lround(share * width));
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
  line += std::to_string(state.done) + "/" + std::to_string(state.total);
  line += " · отправлено " + std::to_string(state.uploaded) + " (" + humanBytes(static_cast<double>(bytesSent)) + ")";
  const double seconds = elapsed.count();
  if (seconds > 0.5 && bytesSent > 0) line += " · " + humanBytes(static_cast<double>(bytesSent) / seconds) + "/с";
  if (seconds > 0.5 && state.done > 0 && state.done < state.total) {
    const auto left = static_cast<long>(seconds / static_cast<double>(state.done) *
                                        static_cast<double>(state.total - state.done));
    char text[64];
    std::snprintf(text, sizeof text, " · осталось %ld:%02ld", left / 60, left % 60);
    line += text;
  }
  if (!state.current.empty()) line += " · " + state.current;
  return line;
}

}  // namespace lumisafe::cli
