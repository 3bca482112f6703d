/*
 * Finds this machine's address on the local network: the first IPv4 address of an interface that
 * is up and not loopback, or nothing.
 */
#include "server/lan_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <memory>

namespace lumisafe::server {
namespace {

struct InterfacesFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::optional<std::string> lanAddress() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  // Owns the list from here on, so it is freed on every return below.
  const std::unique_ptr<ifaddrs, InterfacesFree> list(raw);
  for (const ifaddrs* at = list.get(); at; at = at->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before its family is read.
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    if ((at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size())) return std::string(text.data());
  }
  return std::nullopt;
}

}  // namespace lumisafe::server
