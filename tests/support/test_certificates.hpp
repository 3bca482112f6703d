#pragma once

#include <filesystem>
#include <string>

namespace lumisafe::testing {

// PEM files of one server identity: the certificate file holds the leaf and any intermediate after it.
struct ServerIdentity {
  std::string certificateFile;
  std::string keyFile;
  std::string leafFingerprint;  // SHA-256 of the leaf's DER, lower-case hex
};

// Certificates made when the tests run, all for 127.0.0.1 and localhost:
// two unrelated self-signed leaves, and a test authority -> intermediate -> leaf chain.
struct TestCertificates {
  ServerIdentity selfSigned;
  ServerIdentity otherSelfSigned;
  ServerIdentity chained;
  std::string authorityFile;  // the test authority's certificate, to trust it
  std::string intermediateFingerprint;
  std::string authorityFingerprint;
};

// Made once per process into a folder of its own.
const TestCertificates& testCertificates();

}  // namespace lumisafe::testing
