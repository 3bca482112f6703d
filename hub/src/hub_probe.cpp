/*
 * Requests the hub's health path once and reports whether it answered and which certificate it
 * showed. The verify callback writes the fingerprint into a Handshake on probeHub's stack before
 * it decides, so the fingerprint is known even when the certificate is then refused. probeHub
 * combines that record with libcurl's result to choose the outcome.
 */
#include "hub/hub_probe.hpp"

#include "hub/crypto.hpp"
#include "server_trust.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>

namespace lumisafe {
namespace {

// The pin goes in and the fingerprint comes out; it stays empty when no certificate was seen, as
// over plain http.
struct Handshake {
  std::string pin;
  std::string fingerprint;
};

// Notes the hub's certificate, then decides as the client's own check does: the pin, or without one the
// ordinary verification.
int noteCertificate(X509_STORE_CTX* context, void* arg) {
  auto* handshake = static_cast<Handshake*>(arg);
  handshake->fingerprint = certificateFingerprint(X509_STORE_CTX_get0_cert(context));
  if (!handshake->pin.empty()) return verifyPinnedCertificate(context, &handshake->pin);
  return X509_verify_cert(context);
}

CURLcode installCheck(CURL*, void* sslContext, void* handshake) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), noteCertificate, handshake);
  return CURLE_OK;
}

// Has to report the full size: a smaller count makes libcurl fail the transfer with a write error.
size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

HubProbe probeHub(const std::string& url, const std::string& pin, const TransportOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return {};
  CURL* curl = handle.get();
  Handshake handshake{Crypto::lowerCase(pin), {}};
  const std::string health = url + "/v1/health";
  curl_easy_setopt(curl, CURLOPT_URL, health.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.callIdle.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.callDeadline.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.callAnswerCap));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  // A resumed session would skip the certificate callback and leave the fingerprint empty.
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, installCheck);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &handshake);
  if (!handshake.pin.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!options.extraAuthorities.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.extraAuthorities.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode result = curl_easy_perform(curl);
  HubProbe probe{HubProbe::Outcome::unreachable, handshake.fingerprint};
  // An HTTP error status still counts as reached: without CURLOPT_FAILONERROR a 500 gives
  // CURLE_OK.
  if (result == CURLE_OK) {
    probe.outcome = HubProbe::Outcome::reached;
  } else if (!handshake.fingerprint.empty()) {
    // A failure is blamed on the certificate only where the record supports it. If the pin matched
    // and the exchange then timed out, the outcome stays unreachable.
    if (!handshake.pin.empty() && handshake.fingerprint != handshake.pin)
      probe.outcome = HubProbe::Outcome::mismatch;
    else if (handshake.pin.empty() &&
             (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CONNECT_ERROR))
      probe.outcome = HubProbe::Outcome::untrusted;
  }
  return probe;
}

}  // namespace lumisafe
