#include "backup/device_name.hpp"

#include "atomic_file.hpp"

#include <unistd.h>

#include <climits>
#include <sstream>

namespace lumisafe {
namespace {

// machine-info is an environment-style file: the value may be quoted, with backslash escapes inside quotes.
std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    const std::string inner = value.substr(1, value.size() - 2);
    if (quote == '\'') return inner;
    std::string plain;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      plain += inner[i];
    }
    return plain;
  }
  return value;
}

std::string withoutControls(const std::string& text) {
  std::string clean;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) clean += c;
  }
  return clean;
}

std::string prettyHostname(const std::filesystem::path& machineInfo) {
  const std::optional<std::string> text = readWholeFile(machineInfo);
  if (!text) return {};
  std::istringstream lines(*text);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.starts_with(kKey)) found = withoutControls(unquote(line.substr(kKey.size())));
  }
  return found;
}

}  // namespace

std::string deviceName(const std::filesystem::path& machineInfo) {
  if (std::string pretty = prettyHostname(machineInfo); !pretty.empty()) return pretty;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (std::string name = withoutControls(host); !name.empty()) return name;
  }
  return "Mac";
}

}  // namespace lumisafe
