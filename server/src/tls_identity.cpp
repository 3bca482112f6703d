/*
 * Makes the hub's own TLS key and self-signed certificate, and computes the SHA-256 fingerprint of
 * a certificate file. Making them runs in a fixed order: key pair, serial number, certificate
 * fields, extensions, signature, and only then the two PEM files. OpenSSL objects are held in
 * unique_ptrs with their own deleters, so an early return frees what was made so far.
 */
#include "server/tls_identity.hpp"

#include "common/files.hpp"
#include "common/hex.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace lumisafe::server {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

bool isAddress(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes.
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, name.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer.data()) == 1;
}

std::string alternativeNames(const std::vector<std::string>& extra) {
  std::vector<std::string> names = {"127.0.0.1", "::1", "localhost"};
  for (const auto& name : extra) {
    // Only plain host names and addresses: a comma or colon-separated prefix would add other entries.
    if (name.empty() || name.find_first_of(",\n\r") != std::string::npos) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string text;
  for (const auto& name : names)
    text += (text.empty() ? "" : ",") + std::string(isAddress(name) ? "IP:" : "DNS:") + name;
  return text;
}

bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  // The certificate is both issuer and subject, as it signs itself. The "hash" value of the key
  // identifier is computed from the public key in this context, so the key must be set before
  // extensions are added.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy at the end of the list, so the extension made here is still ours to
  // free.
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

std::string pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the bytes are copied into a string before the BIO
  // is freed. Empty text means failure.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

bool makeSelfSigned(const std::filesystem::path& certificate, const std::filesystem::path& key,
                    const std::vector<std::string>& names) {
  std::unique_ptr<EVP_PKEY, KeyFree> pair(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!pair || !cert) return false;
  std::array<unsigned char, 16> serial{};
  if (RAND_bytes(serial.data(), serial.size()) != 1) return false;
  // For example 0xc3 becomes 0x43. With the top bit clear, the DER integer needs no extra zero
  // byte and stays within 16 bytes.
  serial[0] &= 0x7f;  // a positive serial number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial.data(), serial.size(), nullptr),
                                                     BN_free);
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()))) return false;

  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  // Valid from an hour ago, so that a client whose clock runs somewhat behind still accepts it,
  // and for 3650 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), pair.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Lumisafe hub"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  // The signature covers all the fields and extensions, so X509_sign comes last; a change after it
  // would make the signature invalid.
  if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), NID_subject_alt_name, alternativeNames(names)) ||
      !addExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), pair.get(), EVP_sha256()) == 0) {
    return false;
  }
  // No cipher is passed, so the key can be loaded without a passphrase.
  const std::string keyText = pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, pair.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string certText = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  // Both texts must exist before either file is touched, and the certificate is replaced only once
  // the key has been.
  return !keyText.empty() && !certText.empty() && replaceFileAtomically(key, keyText, 0600) &&
         replaceFileAtomically(certificate, certText, 0644);
}

std::optional<std::string> leafFingerprint(const std::filesystem::path& certificate) {
  const std::optional<std::string> text = readFileBytes(certificate);
  if (!text) return std::nullopt;
  // The BIO reads straight from `text` without copying it, so `text` has to outlive it. Only the
  // first certificate in the file is read, which in a chain file is the leaf.
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  std::unique_ptr<X509, CertFree> leaf(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                           : nullptr);
  if (!leaf) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(leaf.get(), EVP_sha256(), digest.data(), &length) != 1) return std::nullopt;
  // SHA-256 gives 32 bytes, so the fingerprint is 64 hex digits.
  return toHex(std::span(digest.data(), length));
}

}  // namespace lumisafe::server
