#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lumisafe::server::cli {

std::optional<std::string> CommandLine::option(const std::string& name) const {
  auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args,
                                           const std::map<std::string, std::vector<std::string>>& allowed,
                                           std::string& problem) {
  if (args.empty()) {
    problem = "Не указана команда";
    return std::nullopt;
  }
  CommandLine line;
  line.command = args[0];
  const auto names = allowed.find(line.command);
  if (names == allowed.end()) {
    problem = "Нет такой команды: " + line.command;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      if (!line.folder.empty()) {
        problem = "Лишний аргумент: " + arg;
        return std::nullopt;
      }
      line.folder = arg;
      continue;
    }
    std::string name = arg.substr(2), value;
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      problem = "Нет значения у --" + name;
      return std::nullopt;
    }
    if (std::find(names->second.begin(), names->second.end(), name) == names->second.end()) {
      problem = "Команда " + line.command + " не знает --" + name;
      return std::nullopt;
    }
    line.options[name] = value;
  }
  if (line.folder.empty()) {
    problem = "Не указана папка данных";
    return std::nullopt;
  }
  return line;
}

std::optional<std::uint64_t> readSize(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (!std::isfinite(number)) return std::nullopt;
  std::string suffix = text.substr(static_cast<std::size_t>(end - text.c_str()));
  if (!suffix.empty() && (suffix.back() == 'B' || suffix.back() == 'b')) suffix.pop_back();
  static const std::array<std::pair<const char*, double>, 5> kUnits = {
      {{"", 1.0}, {"K", 1024.0}, {"M", 1048576.0}, {"G", 1073741824.0}, {"T", 1099511627776.0}}};
  for (const auto& [unit, factor] : kUnits) {
    std::string upper = suffix;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == unit && number * factor < 9.0e18) return static_cast<std::uint64_t>(number * factor);
  }
  return std::nullopt;
}

std::optional<int> readPort(const std::string& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  const int port = std::stoi(text);
  if (port > 65535) return std::nullopt;
  return port;
}

std::optional<int> readCount(const std::string& text) {
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), ::isdigit))
    return std::nullopt;
  const int count = std::stoi(text);
  if (count < 1) return std::nullopt;
  return count;
}

std::string sizeText(std::uint64_t bytes) {
  static const std::array<const char*, 5> kUnits = {"Б", "КиБ", "МиБ", "ГиБ", "ТиБ"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text.data();
}

std::string timeText(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 64> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M %Z", &local);
  return text.data();
}

}  // namespace lumisafe::server::cli
