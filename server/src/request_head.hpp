#pragma once

#include "server/connection_limits.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumisafe::server {

// How far the bytes received so far hold a request's line and headers.
struct HeadScan {
  enum class Kind { Incomplete, Complete, TooManyHeaders, LineTooLong };
  Kind kind = Kind::Incomplete;
  std::size_t size = 0;  // Complete: the head's length, its closing blank line included
};

// Looks for the blank line that ends a head at the start of `bytes`, and stops as soon as the header
// lines pass `limits` in number or bytes, so that a flood is refused before it is held.
HeadScan scanHead(std::string_view bytes, const ConnectionLimits& limits);

// The header fields of a complete head with their values as sent. The HTTP library reads the same lines
// (CRLF-terminated ones with a name and a non-empty value) but percent-decodes every value on the way.
std::vector<std::pair<std::string, std::string>> headerFields(std::string_view head);

}  // namespace lumisafe::server
