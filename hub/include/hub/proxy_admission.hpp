#pragma once

#include <string_view>

namespace lumisafe {

// Whether the page may send this request through the hub proxy: one of the three path prefixes,
// a method that is an HTTP token, and a path that cannot climb out of its prefix or break the request line.
bool admitProxyRequest(std::string_view method, std::string_view path);

}  // namespace lumisafe
