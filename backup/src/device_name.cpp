/*
 * Finds the name this device goes by. The pretty hostname in the machine info file comes first,
 * then the system's host name, then a fixed word. Both looked-up names lose their control
 * characters before they are judged, so one made of nothing else gives way to the next source.
 */
#include "backup/device_name.hpp"

#include "common/files.hpp"

#include <unistd.h>

#include <climits>
#include <optional>
#include <sstream>
#include <string_view>

namespace lumisafe {
namespace {

// One value of an environment-style file as systemd writes and reads it: quoted with '...' or
// "..." (where a backslash escapes " \ ` $), or bare (where a backslash escapes any character).
std::string unquote(std::string_view raw) {
  std::string value;
  // The quote the scan is inside, or 0 when outside. Quoted and bare parts may follow each other:
  // `My" PC"` gives `My PC`.
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        value += c;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < raw.size() &&
                 std::string_view("\"\\`$").find(raw[i + 1]) != std::string_view::npos) {
        // Only the four listed characters lose their backslash here: `"a\$b"` gives `a$b`, while
        // `"a\nb"` keeps its backslash.
        value += raw[++i];
      } else {
        value += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else {
      value += c;
    }
  }
  return value;
}

// Drops bytes below 0x20 and 0x7F. Bytes from 0x80 up stay, so UTF-8 letters come through whole.
std::string withoutControls(const std::string& text) {
  std::string clean;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) clean += c;
  }
  return clean;
}

std::optional<std::string> prettyHostname(const std::filesystem::path& machineInfo) {
  auto text = readFileBytes(machineInfo);
  if (!text) return std::nullopt;
  static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  std::optional<std::string> name;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string_view raw(line);
    raw.remove_prefix(start + kKey.size());
    // Trimmed before unquoting, so blanks inside the quotes survive. With nothing but blanks after
    // the `=`, the value is empty.
    const auto end = raw.find_last_not_of(" \t\r");
    name = unquote(raw.substr(0, end == std::string_view::npos ? 0 : end + 1));  // the last one counts
  }
  // Judged after the last assignment, so a later empty one cancels an earlier name.
  if (!name || name->find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return name;
}

}  // namespace

std::string deviceName(const std::filesystem::path& machineInfo) {
  if (auto pretty = prettyHostname(machineInfo)) {
    if (std::string name = withoutControls(*pretty); !name.empty()) return name;
  }
  // One byte more than gethostname is told of stays zero, which ends the string even if the name
  // was cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (std::string name = withoutControls(host); !name.empty()) return name;
  }
  return "Mac";
}

}  // namespace lumisafe
