#pragma once

#include "hub/hub_client.hpp"

#include <string>

namespace lumisafe {

// What connecting to a hub before it is taken into use found.
struct HubProbe {
  enum class Outcome {
    reached,      // the hub answered over a connection it would be trusted on
    mismatch,     // its certificate is not the pinned one
    untrusted,    // no pin, and the system's authorities do not vouch for its certificate
    unreachable,  // no answer, or a connection that failed for another reason
  };
  Outcome outcome = Outcome::unreachable;
  std::string
      fingerprint;  // SHA-256 of the certificate the hub showed, in lower-case hex; empty if none came
};

// Asks the hub at `url` for its health, trusting exactly as a HubClient with `pin` would, on a connection of
// its own so that the handshake always happens and shows the certificate. Blocks: run it on a worker.
HubProbe probeHub(const std::string& url, const std::string& pin, const TransportOptions& options = {});

}  // namespace lumisafe
