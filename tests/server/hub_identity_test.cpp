/*
 * These tests check which address and certificate fingerprint the hub publishes in hub.json for a
 * given host, certificate and set of trusted authorities. An empty fingerprint tells clients to
 * verify the chain themselves, and a filled one pins the certificate. The trusted authorities are
 * set through SSL_CERT_FILE and SSL_CERT_DIR, which OpenSSL reads for its default locations, so
 * the machine's own store does not decide the outcome. Each check reads hub.json again after the
 * command that may have rewritten it.
 */
#include "common/json.hpp"
#include "hub/hub_client.hpp"
#include "hub_program.hpp"
#include "support/sandbox.hpp"
#include "support/test_certificates.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>

#include <memory>

namespace lumisafe::testing {
namespace {

// The machine's first IPv4 address besides the loopback, as the operator would read it off `ip addr`.
std::string firstLanAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (const ifaddrs* at = list; at && found.empty(); at = at->ifa_next) {
    // An interface may have no address at all, so the null test must come before the family is
    // read. The family test in turn is what makes the cast to `sockaddr_in` below valid.
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || !(at->ifa_flags & IFF_UP) ||
        (at->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
    // The text is copied into a string, so the result outlives the list freed below.
    found = text;
  }
  freeifaddrs(list);
  return found;
}

// Whether the certificate's subjectAltName names `host`.
bool names(const std::filesystem::path& certificate, const std::string& host) {
  const std::string pem = readFile(certificate);
  // The BIO reads straight from `pem` without copying it, so the string is declared first and
  // destroyed last.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  // Only the first certificate in the file is read, which in a chain file is the leaf.
  std::unique_ptr<X509, decltype(&X509_free)> leaf(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  if (!leaf) return false;
  unsigned char address[16];
  // The parsed address itself is not used; parsing only tells an IP address from a name. A
  // certificate lists the two as different kinds of entry, each with its own check.
  if (inet_pton(AF_INET, host.c_str(), address) == 1)
    return X509_check_ip_asc(leaf.get(), host.c_str(), 0) == 1;
  // OpenSSL returns a negative number on an error, which would count as true without the
  // comparison with 1.
  return X509_check_host(leaf.get(), host.data(), host.size(), 0, nullptr) == 1;
}

Value clientConfig(const Sandbox& sandbox) {
  return parseJson(readFile(sandbox / "hub" / "hub.json")).value();
}

TEST(HubIdentity, EveryAddressMeansTheLanAddressOrTheGivenHost) {
  const std::string lan = firstLanAddress();
  if (lan.empty()) GTEST_SKIP() << "this machine has no IPv4 address besides the loopback";
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  const std::filesystem::path certificate = sandbox / "hub" / "tls" / "certificate.pem";

  runHub({"init", dir, "--address", "0.0.0.0", "--port", "8443"});
  EXPECT_EQ(clientConfig(sandbox)["url"], "https://" + lan + ":8443");
  EXPECT_TRUE(names(certificate, lan));
  const std::string first = clientConfig(sandbox)["fingerprint"];

  // A host given later is a new name: the hub's own certificate is made again for it, and hub.json says so.
  const std::string renamed = runHub({"init", dir, "--host", "photos.example.org"});
  EXPECT_NE(renamed.find("выпускается заново для photos.example.org"), std::string::npos) << renamed;
  // The second `init` gives no port, so 8443 must have been kept from the first.
  EXPECT_EQ(clientConfig(sandbox)["url"], "https://photos.example.org:8443");
  EXPECT_TRUE(names(certificate, "photos.example.org"));
  EXPECT_NE(clientConfig(sandbox)["fingerprint"], first);

  // Nothing changed: the certificate, and so every pinned client, stays.
  const std::string pinned = clientConfig(sandbox)["fingerprint"];
  // A plain repeat must not report a new certificate, and the fingerprint below confirms that none
  // was made.
  EXPECT_EQ(runHub({"init", dir}).find("заново"), std::string::npos);
  EXPECT_EQ(clientConfig(sandbox)["fingerprint"], pinned);
}

// A chain the system trusts is verified by clients the ordinary way, so the operator can renew it without
// touching a client; a certificate nobody vouches for is pinned.
TEST(HubIdentity, TrustedChainsAreNotPinned) {
  const TestCertificates& certificates = testCertificates();
  // The directory that does not exist keeps the system's own authorities out, leaving only the
  // test authority.
  const std::vector<std::string> trusting = {"SSL_CERT_FILE=" + certificates.authorityFile,
                                             "SSL_CERT_DIR=/nonexistent"};
  struct Case {
    const ServerIdentity& identity;
    std::vector<std::string> environment;
    std::string host;
    bool pinned;
  };
  // The fingerprint stays empty only when the chain is trusted and the certificate also names the
  // host. The third row uses the same certificate and host as the first but trusts no authority,
  // so it is pinned.
  const Case cases[] = {
      {certificates.chained, trusting, "127.0.0.1", false},
      {certificates.chained, trusting, "localhost", false},
      {certificates.chained, {"SSL_CERT_DIR=/nonexistent", "SSL_CERT_FILE=/nonexistent"}, "127.0.0.1", true},
      {certificates.chained, trusting, "photos.example.org", true},  // trusted, but not for this name
      {certificates.selfSigned, trusting, "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    // The first environment entry tells the rows apart: it is SSL_CERT_FILE where the authority is
    // trusted and SSL_CERT_DIR where nothing is.
    SCOPED_TRACE(c.identity.certificateFile + " " + c.host + " " + c.environment.front());
    // A new sandbox for each row keeps the settings and certificate of one from reaching the next.
    Sandbox sandbox;
    runHub({"init", (sandbox / "hub").string(), "--port", "0", "--host", c.host, "--certificate",
            c.identity.certificateFile, "--key", c.identity.keyFile},
           0, c.environment);
    EXPECT_EQ(clientConfig(sandbox)["fingerprint"], c.pinned ? c.identity.leafFingerprint : "");
  }
}

TEST(HubIdentity, ServeWritesTheSameAndTellsTheFingerprint) {
  const TestCertificates& certificates = testCertificates();
  const std::vector<std::string> trusting = {"SSL_CERT_FILE=" + certificates.authorityFile,
                                             "SSL_CERT_DIR=/nonexistent"};
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  runHub({"init", dir, "--port", "0", "--certificate", certificates.chained.certificateFile, "--key",
          certificates.chained.keyFile},
         0, trusting);
  // `serve` writes hub.json again, so it needs the same authorities as `init` to come to the same
  // decision about pinning.
  HubProgram serve({"serve", dir}, trusting);
  ASSERT_TRUE(serve.readUntil("Готов")) << serve.text();
  // The operator is still told the fingerprint on standard error, although hub.json leaves it
  // empty.
  EXPECT_NE(serve.errors().find("Отпечаток сертификата: " + certificates.chained.leafFingerprint + "\n"),
            std::string::npos)
      << serve.errors();
  const Value client = clientConfig(sandbox);
  EXPECT_EQ(client["fingerprint"], "");
  // A client of that hub.json verifies against its authorities and gets through.
  HubClient hub(client["url"], client["fingerprint"], {},
                TransportOptions{.extraAuthorities = certificates.authorityFile});
  // The client has no token, so 401 is the expected answer, and getting one at all shows that the
  // TLS verification succeeded.
  EXPECT_EQ(hub.data("GET", "/v1/me").status, 401);
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.finish(), 0);
}

}  // namespace
}  // namespace lumisafe::testing
