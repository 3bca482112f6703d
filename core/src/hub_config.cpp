#include "core/hub_config.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <strings.h>

#include <memory>

namespace lumisafe {
namespace {

bool isLoopback(const char* host) {
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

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

std::optional<HubConfig> findHubConfig(const std::optional<std::string>& environmentUrl,
                                       const std::filesystem::path& hubJson) {
  if (environmentUrl && isHubUrl(*environmentUrl)) return HubConfig{*environmentUrl, ""};

  const std::optional<std::string> text = readFileBytes(hubJson);
  const std::optional<Value> document = text ? parseJson(*text) : std::nullopt;
  if (!document || !document->is_object()) return std::nullopt;
  for (const auto& [key, value] : document->items())
    if (!value.is_string()) return std::nullopt;
  auto url = document->find("url");
  auto fingerprint = document->find("fingerprint");
  if (url == document->end() || fingerprint == document->end()) return std::nullopt;
  if (!isHubUrl(url->get<std::string>())) return std::nullopt;
  return HubConfig{url->get<std::string>(), fingerprint->get<std::string>()};
}

}  // namespace lumisafe
