/*
 * Tells whether the first certificate of a PEM file is made out to a host, and whether the
 * system's default authorities vouch for it as a TLS server. Both checks load the file through
 * readChain and answer false when it gives no certificate. The OpenSSL objects are held by
 * unique_ptr with small deleters, so each early return frees them.
 */
#include "server/certificate_checks.hpp"

#include "common/files.hpp"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <optional>

namespace lumisafe::server {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
// Frees the stack together with the certificates in it. Pointers taken from it with sk_X509_value
// are borrowed and must not be freed or outlive it.
struct CertStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
using Cert = std::unique_ptr<X509, CertFree>;
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// Every certificate of the file, leaf first; none when it holds none.
std::optional<CertStack> readChain(const std::filesystem::path& file) {
  const std::optional<std::string> text = readFileBytes(file);
  if (!text) return std::nullopt;
  // The BIO reads straight from `text` without copying, so `text` has to live longer; being
  // declared first, it is destroyed last.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  CertStack chain(sk_X509_new_null());
  if (!bio || !chain) return std::nullopt;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // A successful push hands the certificate to the stack. After a failed one it still belongs to
    // this function and has to be freed here.
    if (sk_X509_push(chain.get(), cert) == 0) {
      X509_free(cert);
      return std::nullopt;
    }
  }
  // Callers take element 0 without looking, so an empty chain is never returned.
  if (sk_X509_num(chain.get()) == 0) return std::nullopt;
  return chain;
}

bool isAddress(const std::string& host) {
  // Sixteen bytes fit an IPv6 address, the longer of the two kinds; only the success of the
  // parsing matters, not the bytes.
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

bool names(X509* leaf, const std::string& host) {
  if (host.empty()) return false;
  // Addresses and DNS names are separate kinds of entry in a certificate, each with its own check.
  // Both functions return negative numbers on errors, so the result is compared with 1; as a plain
  // bool an error would count as a match.
  if (isAddress(host)) return X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
  return X509_check_host(leaf, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

}  // namespace

bool certificateCovers(const std::filesystem::path& certificate, const std::string& host) {
  const std::optional<CertStack> chain = readChain(certificate);
  return chain && names(sk_X509_value(chain->get(), 0), host);
}

bool systemTrusts(const std::filesystem::path& certificate, const std::string& host) {
  const std::optional<CertStack> chain = readChain(certificate);
  if (!chain) return false;
  X509* leaf = sk_X509_value(chain->get(), 0);
  // X509_verify_cert is given no host to compare, so the name has to be checked separately.
  if (!names(leaf, host)) return false;
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
  if (!store || !context || X509_STORE_set_default_paths(store.get()) != 1) return false;
  // The file's certificates are passed as untrusted: they may help to build the path, but it must
  // end at one from the store. The context refers to store and chain without owning them, and is
  // declared after both so that it is freed first.
  if (X509_STORE_CTX_init(context.get(), store.get(), leaf, chain->get()) != 1) return false;
  // Makes verification also require that the certificate may be used by a TLS server.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
  return X509_verify_cert(context.get()) == 1;
}

}  // namespace lumisafe::server
