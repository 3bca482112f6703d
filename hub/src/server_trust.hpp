#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

enum class TrustDecision { UseCredential, DefaultHandling, Cancel };

// The pinning rule: with no pin the ordinary verification decides; with one, exactly the leaf
// certificate (first of the chain, DER) whose SHA-256 in hex equals the pin is trusted.
TrustDecision decideServerTrust(std::string_view pin, const std::vector<std::string>& chainDer);

// SHA-256 of a certificate's DER encoding, in hex; empty when it cannot be encoded.
std::string certificateFingerprint(X509* certificate);

// An OpenSSL certificate verify callback that applies the pin given as `arg` (a std::string*)
// during the handshake, before any request byte is sent.
int verifyPinnedCertificate(X509_STORE_CTX* context, void* arg);

}  // namespace lumisafe
