/*
 * Finds a name to show for this computer. The PRETTY_HOSTNAME entry of the given machine-info file
 * comes first, trimmed and then unquoted; without a usable one the kernel's host name is taken.
 * The result is empty only when both fail.
 */
#include "core/platform.hpp"

#include "common/files.hpp"

#include <limits.h>
#include <unistd.h>

#include <sstream>

namespace lumisafe {
namespace {

// One value of an environment-style file as systemd writes and reads it: quoted with '...' or
// "..." (where a backslash escapes " \ ` $), or bare (where a backslash escapes any character).
std::string unquote(std::string_view raw) {
  std::string value;
  // The quote character now open, or 0 outside quotes. Quotes may open and close within one value,
  // so a"b c"d gives ab cd.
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
        // Before any other character the backslash is ordinary text and stays in the value.
        quote = 0;
      } else if (c == '\\' && i + 1 < raw.size() && std::string_view("\"\\`$").find(raw[i + 1]) != std::string_view::npos) {
        // Stepping over the escaped character here keeps an escaped quote from closing the string.
        value += raw[++i];
      } else {
        value += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else {
      // A lone backslash at the very end also lands here and is kept.
      value += c;
    }
  }
  return value;
}

std::optional<std::string> prettyHostname(const std::filesystem::path& machineInfo) {
  auto text = readFileBytes(machineInfo);
  if (!text) return std::nullopt;
  static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  std::optional<std::string> name;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    // The key must come first after any blanks, so a line such as #PRETTY_HOSTNAME=x is passed
    // over.
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string_view raw(line);
    raw.remove_prefix(start + kKey.size());
    // Trimmed before unquoting, so that blanks inside quotes survive.
    const auto end = raw.find_last_not_of(" \t\r");
    name = unquote(raw.substr(0, end == std::string_view::npos ? 0 : end + 1));  // the last one counts
  }
  // A blank last entry means no name, even if an earlier line had one.
  if (!name || name->find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> hostDisplayName(const std::filesystem::path& machineInfo) {
  if (auto pretty = prettyHostname(machineInfo)) return pretty;
  char host[HOST_NAME_MAX + 1] = {};
  // One byte less than the array is offered, so the final zero stays even if a name is cut.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

}  // namespace lumisafe
