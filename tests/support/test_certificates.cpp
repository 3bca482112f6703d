/*
 * Makes keys and X.509 certificates with OpenSSL and stores them as PEM files. make() builds two
 * self-signed leaves and a chain of root, intermediate and leaf: newCertificate() signs each with
 * its issuer's key or its own, and save() writes a server's certificate and key and notes the
 * leaf's fingerprint. testCertificates() does this on its first call and keeps both the folder and
 * the result until the process ends.
 */
#include "support/test_certificates.hpp"

#include "common/hex.hpp"
#include "support/sandbox.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace lumisafe::testing {
namespace {

// OpenSSL objects have their own free functions; with these deleters they are released even when a
// later step throws.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileDeleter {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context names issuer and subject, so a value such as "hash" can be worked out from the
  // subject's key.
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("bad extension");
  // The certificate takes a copy, so the extension is still freed here; -1 appends it at the end.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Without an issuer and issuer key the certificate is self-signed: it names itself as issuer and
// is signed with `key`.
Cert newCertificate(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool authority) {
  // X.509 requires distinct serial numbers from one issuer; the counter runs through all
  // certificates of the process.
  static long serial = 1;
  Cert cert(X509_new());
  // The version counts from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago, so a slightly slow clock still accepts it, to 30 days (2,592,000
  // seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // The subject is already filled in at this point, which a self-signed certificate relies on, as
  // it copies its own name.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // The hash is taken from the public key, so that must be set before.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The signature covers the fields and extensions, so signing comes last; a later change would
  // make it invalid.
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) throw std::runtime_error("sign failed");
  return cert;
}

std::string fingerprint(X509* cert) {
  // A SHA-256 digest is exactly 32 bytes, so it fills the array.
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest.data(), &length);
  return toHex(digest);
}

std::unique_ptr<FILE, FileDeleter> openForWriting(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileDeleter> file(std::fopen(path.c_str(), "w"));
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return file;
}

ServerIdentity save(const std::filesystem::path& dir, const std::string& name, X509* leaf, EVP_PKEY* key,
                    X509* intermediate) {
  ServerIdentity identity{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string(), fingerprint(leaf)};
  {
    auto file = openForWriting(identity.certificateFile);
    // The leaf must come first: OpenSSL's chain loader takes the first certificate as the server's
    // own and the rest as its chain.
    PEM_write_X509(file.get(), leaf);
    if (intermediate) PEM_write_X509(file.get(), intermediate);
  }
  auto file = openForWriting(identity.keyFile);
  // No cipher is given, so the key is stored unencrypted and loading it asks for no passphrase.
  PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return identity;
}

TestCertificates make(const std::filesystem::path& dir) {
  TestCertificates out;
  Key selfKey = newKey(), otherKey = newKey();
  Cert self = newCertificate("127.0.0.1", selfKey.get(), nullptr, nullptr, false);
  Cert other = newCertificate("127.0.0.1", otherKey.get(), nullptr, nullptr, false);
  out.selfSigned = save(dir, "self", self.get(), selfKey.get(), nullptr);
  out.otherSelfSigned = save(dir, "other", other.get(), otherKey.get(), nullptr);

  Key rootKey = newKey(), midKey = newKey(), leafKey = newKey();
  Cert root = newCertificate("Lumisafe Test Authority", rootKey.get(), nullptr, nullptr, true);
  Cert mid = newCertificate("Lumisafe Test Intermediate", midKey.get(), root.get(), rootKey.get(), true);
  Cert leaf = newCertificate("127.0.0.1", leafKey.get(), mid.get(), midKey.get(), false);
  // The root is left out of the server's chain; a client that should accept it gets the root from
  // authorityFile.
  out.chained = save(dir, "chained", leaf.get(), leafKey.get(), mid.get());
  out.authorityFile = (dir / "authority.crt").string();
  {
    auto file = openForWriting(out.authorityFile);
    PEM_write_X509(file.get(), root.get());
  }
  out.intermediateFingerprint = fingerprint(mid.get());
  out.authorityFingerprint = fingerprint(root.get());
  return out;
}

}  // namespace

const TestCertificates& testCertificates() {
  // Declared before the certificates because make() writes into it. The PEM files disappear when
  // this static is destroyed at exit.
  static const Sandbox folder;
  static const TestCertificates certificates = make(folder.path());
  return certificates;
}

}  // namespace lumisafe::testing
