/*
 * Splits the raw arguments into a command, a folder, further words, options and flags, and
 * converts between text and the numbers the commands use. What a command accepts comes from its
 * CommandShape, so parsing knows no command by name. Option values stay plain text here; the
 * commands later pass them to the readers below, which return none for text that does not fit as a
 * whole. The two text functions go the other way, for output.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

namespace lumisafe::server::cli {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The whole text as a decimal number, digits only: no sign, space, exponent or hexadecimal form.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use, so "80x" yields 80 with `end` short of
  // the end and is refused. For a signed type it also accepts a minus, and "-0" would pass as 0
  // without the last test. The empty test must stay first, since front() needs a character.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || text.front() == '-')
    return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string> CommandLine::option(const std::string& name) const {
  auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args,
                                           const std::map<std::string, CommandShape>& shapes,
                                           std::string& problem) {
  if (args.empty()) {
    problem = "Не указана команда";
    return std::nullopt;
  }
  CommandLine line;
  line.command = args[0];
  const auto shape = shapes.find(line.command);
  if (shape == shapes.end()) {
    problem = "Нет такой команды: " + line.command;
    return std::nullopt;
  }
  // Looked for before the folder and options are checked, so "init --help" works without a folder.
  // The command itself must still be known. The result then has an empty folder and no arguments,
  // so a caller must test `help` before using either.
  if (std::any_of(args.begin() + 1, args.end(),
                  [](const std::string& arg) { return arg == "--help" || arg == "-h"; })) {
    line.help = true;
    return line;
  }
  std::vector<std::string> words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a double dash starts an option; a word such as "-5" counts as the folder or an
    // argument.
    if (arg.rfind("--", 0) != 0) {
      words.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (contains(shape->second.flags, name)) {
      line.flags.insert(name);
      continue;
    }
    if (!contains(shape->second.options, name)) {
      problem = "Команда " + line.command + " не знает --" + name;
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        problem = "Нет значения у --" + name;
        return std::nullopt;
      }
      // The next argument is the value whatever it looks like, even with leading dashes; advancing
      // `i` keeps the loop from reading it again.
      value = args[++i];
    }
    // A repeated option keeps its last value.
    line.options[name] = *value;
  }
  if (words.empty()) {
    problem = "Не указана папка данных";
    return std::nullopt;
  }
  // Options were taken out above, so they may stand before, between or after the words; the first
  // word left is always the folder.
  line.folder = words.front();
  line.arguments.assign(words.begin() + 1, words.end());
  if (line.arguments.size() < shape->second.leastArguments) {
    problem = "Не хватает аргументов у команды " + line.command;
    return std::nullopt;
  }
  if (line.arguments.size() > shape->second.mostArguments) {
    // With more arguments than allowed, the index equal to the maximum is the first surplus one:
    // with at most 1 allowed and 3 given, arguments[1] is named.
    problem = "Лишний аргумент: " + line.arguments[shape->second.mostArguments];
    return std::nullopt;
  }
  return line;
}

std::optional<std::uint64_t> readSize(std::string_view text) {
  // When the text is all digits the search returns npos, which min() brings down to the length so
  // that substr below stays in range. "20GB" gives 2 digits, the number 20 and the suffix "GB".
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  const std::optional<std::uint64_t> number = wholeNumber<std::uint64_t>(text.substr(0, digits));
  if (!number) return std::nullopt;
  std::string_view suffix = text.substr(digits);
  // Drops one trailing B, so "GB" becomes "G" and "500B" is left with no suffix, meaning plain
  // bytes.
  if (!suffix.empty() && (suffix.back() == 'B' || suffix.back() == 'b')) suffix.remove_suffix(1);
  static constexpr std::array<std::pair<char, int>, 4> kUnits = {
      {{'K', 10}, {'M', 20}, {'G', 30}, {'T', 40}}};
  int shift = 0;
  if (suffix.size() == 1) {
    const auto unit = std::find_if(kUnits.begin(), kUnits.end(), [&suffix](const auto& entry) {
      return entry.first == suffix.front() || entry.first + ('a' - 'A') == suffix.front();
    });
    if (unit == kUnits.end()) return std::nullopt;
    shift = unit->second;
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  // Compares before shifting, because the shift would silently lose high bits. For T the limit is
  // 2^24 - 1, so 16777215T is accepted and 16777216T is refused.
  if (*number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  return *number << shift;
}

std::optional<int> readPort(std::string_view text) {
  const std::optional<int> port = wholeNumber<int>(text);
  // Negative numbers were already refused by wholeNumber, so only the upper bound is tested.
  if (!port || *port > 65535) return std::nullopt;
  return port;
}

std::optional<int> readCount(std::string_view text) {
  const std::optional<int> count = wholeNumber<int>(text);
  if (!count || *count < 1 || *count > 999999) return std::nullopt;
  return count;
}

std::string sizeText(std::uint64_t bytes) {
  static const std::array<const char*, 5> kUnits = {"Б", "КиБ", "МиБ", "ГиБ", "ТиБ"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit so the index stays inside the table: 1023 stays in bytes, 1536 becomes
  // 1.5 КиБ, and 5120 ТиБ is printed as such.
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
