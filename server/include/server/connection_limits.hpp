#pragma once

#include <cstddef>

namespace lumisafe::server {

// What one client may hold of the hub before a request is under way. A connection holds no thread while
// it waits, but it holds a descriptor and memory, so a client that connects and then says nothing, or
// says it slowly, must let go of it soon, and one address may hold only a few.
struct ConnectionLimits {
  int perAddress = 8;      // connections at once from one address; more are closed when accepted
  int handshakeMs = 5000;  // the whole TLS handshake
  int headerMs = 5000;  // a request's line and headers, from its first byte (the first: from the handshake)
  std::size_t mostHeaders = 100;
  std::size_t mostHeaderBytes = 64u << 10;  // the header lines together, their line ends included
  int bodySeconds = 60;                     // the longest pause inside a body, or while an answer is written
};

}  // namespace lumisafe::server
