/*
 * Checks, without any network, which method and path pairs admitProxyRequest lets through. A path
 * has to start with one of the allowed prefixes and must not be able to lead out of it again, and
 * the method has to be a plain word. The function gets the path as the caller wrote it, with
 * escapes not yet decoded.
 */
#include "hub/proxy_admission.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumisafe {
namespace {

TEST(ProxyAdmission, PrefixesMethodsAndPaths) {
  // The prefix alone is not enough: "/v1/photos/../auth/register" starts correctly, but a server
  // that resolves the dots sees "/v1/auth/register". Segments are therefore judged as they look
  // after decoding, so %2e counts as a dot, while "..c" and "..." are ordinary names.
  struct Case {
    const char* method;
    // A std::string, since one row holds a zero byte: its length of 11 covers the ten characters
    // of "/v1/photos" and the zero itself.
    std::string path;
    bool admitted;
  } cases[] = {
      {"GET", "/v1/photos", true},
      {"GET", "/v1/photos?limit=50&cursor=abc", true},
      {"DELETE", "/v1/photos/0123abcd", true},
      {"GET", "/v1/me", true},
      {"GET", "/v1/meta", true},  // a plain prefix test
      {"POST", "/v1/logout", true},
      {"PROPFIND", "/v1/photos", true},
      {"GET", "/v1/photos/a.b/..c/...", true},
      {"GET", "/v1/photos?q=a/../b", true},  // the query is not a path
      {"POST", "/v1/auth/login", false},
      {"GET", "/v1/Photos", false},
      {"GET", "v1/photos", false},
      {"GET", "", false},
      {"POST", "/v1/photos/../auth/register", false},
      {"GET", "/v1/photos/..", false},
      {"GET", "/v1/photos/.", false},
      {"GET", "/v1/photos/./x", false},
      {"GET", "/v1/photos/%2e%2e/auth/register", false},
      {"GET", "/v1/photos/%2E%2e/auth", false},
      {"GET", "/v1/photos/.%2e/auth", false},
      {"GET", "/v1/photos/%2e/x", false},
      {"GET", "/v1/photos/..%2f..%2fauth", false},
      {"GET", "/v1/photos/..\\auth", false},
      {"GET", "/v1/me/..%00/x", false},  // ".." to a server that stops at the NUL
      {"GET", "/v1/photos/%zz", false},  // servers disagree on what a broken escape means
      {"GET", "/v1/photos/%2", false},
      {"GET", "/v1/photos/%41%62", true},
      {"GET", "/v1/photos/x#frag", false},
      {"GET", "/v1/photos/a b", false},
      {"GET", "/v1/photos/a\tb", false},
      {"GET", "/v1/photos\r\nX-Evil: 1", false},
      {"GET", std::string("/v1/photos\0x", 11), false},
      {"GET", "/v1/photos/\x7f", false},
      {"", "/v1/photos", false},
      {"GET /v1/auth HTTP/1.1\r\n", "/v1/photos", false},
      {"G ET", "/v1/photos", false},
      {"GET\n", "/v1/photos", false},
      {"GÉT", "/v1/photos", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admitProxyRequest(c.method, c.path), c.admitted) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace lumisafe
