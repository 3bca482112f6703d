/*
 * Decides whether a server's certificate is the pinned one. During the handshake
 * verifyPinnedCertificate takes the leaf from OpenSSL, derOf encodes it, and decideServerTrust
 * compares its SHA-256 with the pin.
 */
#include "server_trust.hpp"

#include "common/content_hash.hpp"

#include <openssl/evp.h>

#include <memory>

namespace lumisafe {
namespace {

std::string derOf(X509* certificate) {
  // Starting from null makes i2d_X509 allocate the buffer, which then has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = certificate ? i2d_X509(certificate, &der) : 0;
  if (length <= 0) return {};
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(length));
}

}  // namespace

TrustDecision decideServerTrust(std::string_view pin, const std::vector<std::string>& chainDer) {
  if (pin.empty()) return TrustDecision::DefaultHandling;
  if (chainDer.empty() || chainDer.front().empty()) return TrustDecision::Cancel;
  const std::string fingerprint = sha256Hex(chainDer.front());
  // Compared as text, so the pin has to use the same letter case as sha256Hex.
  return !fingerprint.empty() && fingerprint == pin ? TrustDecision::UseCredential : TrustDecision::Cancel;
}

std::string certificateFingerprint(X509* certificate) {
  const std::string der = derOf(certificate);
  return der.empty() ? std::string() : sha256Hex(der);
}

int verifyPinnedCertificate(X509_STORE_CTX* context, void* arg) {
  const auto* pin = static_cast<const std::string*>(arg);
  std::vector<std::string> chain;
  if (std::string leaf = derOf(X509_STORE_CTX_get0_cert(context)); !leaf.empty()) chain.push_back(std::move(leaf));
  // An empty pin gives DefaultHandling and so is refused here; callers install this check only
  // when they have a pin.
  if (decideServerTrust(*pin, chain) == TrustDecision::UseCredential) return 1;
  X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace lumisafe
