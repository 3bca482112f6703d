#pragma once

#include "server/connection_limits.hpp"

#include <cstddef>
#include <string_view>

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

}  // namespace lumisafe::server
