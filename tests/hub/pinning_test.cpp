/*
 * Checks which server certificates the client accepts, first through decideServerTrust alone and
 * then over real TLS connections to a test hub. With a pin, the leaf certificate's fingerprint
 * decides; with an empty pin, the platform's usual check of the chain applies. A refused
 * connection shows up as status 0, and the hub must have recorded no request for it. The last two
 * tests show that the decision belongs to the handshake, so it is not made again on a connection
 * that stays open.
 */
#include "hub_fixture.hpp"
#include "server_trust.hpp"

#include <algorithm>
#include <cctype>

namespace lumisafe::testing {
namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Puts a colon before every pair of digits but the first, so "c1a0ce" becomes "c1:a0:ce".
std::string colons(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
  return out;
}

// The pin is compared with the SHA-256 of the certificate's bytes, so short texts are enough as
// certificates here. The chain is listed leaf first.
TEST(ServerTrust, DecisionTable) {
  const std::string leaf = "leaf-der", other = "other-der";
  // SHA-256 of "leaf-der".
  const std::string pin = "c1a0ceabf6abc32b0a0f84665601befdeff92a19b348ea91a246a01c4d97dc1d";
  EXPECT_EQ(decideServerTrust("", {}), TrustDecision::DefaultHandling);
  EXPECT_EQ(decideServerTrust("", {leaf}), TrustDecision::DefaultHandling);
  // A pin that can't be a fingerprint still counts as a pin: the answer is Cancel, not a fall back
  // to the default check.
  EXPECT_EQ(decideServerTrust("abc", {}), TrustDecision::Cancel);
  EXPECT_EQ(decideServerTrust("abc", {leaf}), TrustDecision::Cancel);
  EXPECT_EQ(decideServerTrust(pin, {leaf, other}), TrustDecision::UseCredential);
  EXPECT_EQ(decideServerTrust(pin, {other, leaf}), TrustDecision::Cancel);  // only the leaf counts
  EXPECT_EQ(decideServerTrust(pin, {""}), TrustDecision::Cancel);
}

// One connection attempt: what the hub presents, what the client is told to expect, and whether
// the request may go through.
struct PinCase {
  const char* name;
  bool chainedHub;  // the hub presents authority -> intermediate -> leaf instead of a self-signed leaf
  std::string pin;
  // Adds the test authority to the client's trusted ones. The IntermediatePinned and
  // AuthorityPinned rows set it so that the chain itself is valid and the refusal can come only
  // from the pin not being the leaf's.
  bool trustAuthority;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PinCase& c, std::ostream* out) { *out << c.name; }

class PinningTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinningTest, ConnectionAcceptedOnlyAsThePinSays) {
  const PinCase& c = GetParam();
  const auto& certs = testCertificates();
  TestHub hub(c.chainedHub ? certs.chained : certs.selfSigned);
  hub.reply("GET", "/v1/me", {200, R"({"email":"a@b"})"});
  TransportOptions options;
  if (c.trustAuthority) options.extraAuthorities = certs.authorityFile;
  HubClient client(hub.url(), c.pin, "tok", options);

  DataAnswer answer = client.data("GET", "/v1/me");
  if (c.accepted) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(hub.requests().size(), 1u);
  } else {
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(hub.requests().empty()) << "a refused connection must carry no request";
  }
}

// Letter case in a pin is ignored, but colons and surrounding spaces are not stripped, so those
// two spellings are refused. The names are used as test names and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinningTest,
    ::testing::Values(
        PinCase{"SelfSignedLeafPinned", false, testCertificates().selfSigned.leafFingerprint, false, true},
        PinCase{"PinInUpperCase", false, upper(testCertificates().selfSigned.leafFingerprint), false, true},
        PinCase{"PinWithColons", false, colons(testCertificates().selfSigned.leafFingerprint), false, false},
        PinCase{"PinWithSpaces", false, " " + testCertificates().selfSigned.leafFingerprint + " ", false, false},
        PinCase{"OtherCertificatesPin", false, testCertificates().otherSelfSigned.leafFingerprint, false, false},
        PinCase{"ChainedLeafPinned", true, testCertificates().chained.leafFingerprint, false, true},
        PinCase{"IntermediatePinned", true, testCertificates().intermediateFingerprint, true, false},
        PinCase{"AuthorityPinned", true, testCertificates().authorityFingerprint, true, false},
        PinCase{"NoPinSelfSigned", false, "", false, false},
        PinCase{"NoPinUntrustedAuthority", true, "", false, false},
        PinCase{"NoPinTrustedAuthority", true, "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pinning, NewConnectionToAChangedCertificateIsRefused) {
  const auto& certs = testCertificates();
  TestHub hub(certs.selfSigned);
  hub.reply("GET", "/v1/me", {200, "{}"});
  hub.closeConnections(true);  // each request opens a new connection (and could resume the TLS session)
  HubClient client(hub.url(), certs.selfSigned.leafFingerprint);
  EXPECT_EQ(client.data("GET", "/v1/me").status, 200);
  EXPECT_EQ(client.data("GET", "/v1/me").status, 200);
  // The client still holds the first pin, so the next handshake has to fail even though two
  // requests to the same address have just succeeded.
  hub.present(certs.otherSelfSigned);
  EXPECT_EQ(client.data("GET", "/v1/me").status, 0);
  // The third request was refused during the handshake and never reached the hub.
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST(Pinning, KeptAliveConnectionIsReused) {
  const auto& certs = testCertificates();
  TestHub hub(certs.selfSigned);
  hub.reply("GET", "/v1/me", {200, "{}"});
  HubClient client(hub.url(), certs.selfSigned.leafFingerprint);
  EXPECT_EQ(client.data("GET", "/v1/me").status, 200);
  // Still the same connection: the handshake is not repeated, so the new certificate is not seen.
  hub.present(certs.otherSelfSigned);
  EXPECT_EQ(client.data("GET", "/v1/me").status, 200);
}

}  // namespace
}  // namespace lumisafe::testing
