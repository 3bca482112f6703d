/*
 * Finds the hub's address and certificate fingerprint, checks them and saves them. Stored sources
 * are read leniently: a source that does not pass gives nothing, and the next one is tried. Values
 * that a user enters go through checkedHubConfig(), which is stricter and throws a message to
 * show; its result is in the form that writeHubConfig() saves and readHubJson() reads back.
 */
#include "core/hub_config.hpp"

#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "common/json.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <strings.h>

#include <memory>

namespace lumisafe {
namespace {

// Judges the text alone, without a name lookup: a name other than localhost that resolves to this
// machine does not count.
bool isLoopback(const char* host) {
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<HubConfig> readHubJson(const std::filesystem::path& hubJson) {
  if (hubJson.empty()) return std::nullopt;
  const std::optional<std::string> text = readFileBytes(hubJson);
  const std::optional<Value> document = text ? parseJson(*text) : std::nullopt;
  if (!document || !document->is_object()) return std::nullopt;
  // One value that is not a string, even under an unknown key, discards the whole file. This is
  // also what lets the get<std::string>() calls below run without a type error.
  for (const auto& [key, value] : document->items())
    if (!value.is_string()) return std::nullopt;
  auto url = document->find("url");
  auto fingerprint = document->find("fingerprint");
  if (url == document->end() || fingerprint == document->end()) return std::nullopt;
  if (!isHubUrl(url->get<std::string>())) return std::nullopt;
  return HubConfig{url->get<std::string>(), fingerprint->get<std::string>()};
}

// For " a b " the first kept index is 1 and the last 3, giving a length of 3. Blank text must
// return early, as there is no first index to count from.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// Refuses blanks and control characters before parsing. That includes a NUL, at which c_str()
// would otherwise end the text, so that only its beginning was checked.
bool isHubUrl(std::string_view text) {
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f) return false;
  const std::string url(text);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                    &g_uri_unref);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host || !*host) return false;
  if (g_ascii_strcasecmp(scheme, "https") == 0) return true;
  return g_ascii_strcasecmp(scheme, "http") == 0 && isLoopback(host);
}

// The environment comes first, then `hubJson`, then the user's own file. An environment address
// that fails the check is passed over without an error, and one that is used carries no
// fingerprint.
std::optional<HubConfig> findHubConfig(const std::optional<std::string>& environmentUrl,
                                       const std::filesystem::path& hubJson,
                                       const std::filesystem::path& userHubJson) {
  if (environmentUrl && isHubUrl(*environmentUrl)) return HubConfig{*environmentUrl, ""};
  if (auto bundled = readHubJson(hubJson)) return bundled;
  return readHubJson(userHubJson);
}

HubConfig checkedHubConfig(std::string_view url, std::string_view fingerprint) {
  const std::string address(trimmed(url));
  if (address.empty()) throw VaultError("Введите адрес сервера");
  // Stricter than isHubUrl(), which would let http through for a loopback host.
  if (g_ascii_strncasecmp(address.c_str(), "https://", 8) != 0)
    throw VaultError("Адрес сервера должен начинаться с https://");
  if (!isHubUrl(address)) throw VaultError("В адресе сервера нет имени сервера или есть лишние знаки");

  std::string digits;
  // Colons and blanks are dropped and letters lowered, so "AB:CD 12" becomes "abcd12", which is
  // then refused for having 6 digits.
  for (const char c : fingerprint) {
    if (c == ':' || g_ascii_isspace(c)) continue;
    if (!g_ascii_isxdigit(c)) throw VaultError("Отпечаток сертификата состоит из 64 шестнадцатеричных цифр");
    digits += g_ascii_tolower(c);
  }
  // An empty fingerprint is allowed and means that none was given.
  if (!digits.empty() && digits.size() != 64)
    throw VaultError("Отпечаток сертификата состоит из 64 шестнадцатеричных цифр");
  return HubConfig{address, digits};
}

void writeHubConfig(const std::filesystem::path& file, const HubConfig& config) {
  std::error_code ignored;
  // An error here is left for the write below, which then fails and is reported.
  std::filesystem::create_directories(file.parent_path(), ignored);
  const Value document{{"url", config.url}, {"fingerprint", config.fingerprint}};
  bool written = false;
  try {
    written = replaceFileAtomically(file, toJson(document) + "\n");
  } catch (const Value::exception&) {
    // An address that is not UTF-8 cannot be written as JSON.
  }
  if (!written) throw VaultError("Не удалось сохранить настройки сервера в " + file.string());
}

}  // namespace lumisafe
