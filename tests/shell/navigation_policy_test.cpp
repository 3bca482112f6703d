/*
 * Checks navigationAllowed against a table of URIs. Only a URI that begins with "photo:" in lower
 * case may pass; what follows the colon does not matter, so another host passes, while "PHOTO:",
 * "photos:" and a bare "photo" do not.
 */
#include "app/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

TEST(NavigationPolicy, OnlyThePhotoSchemeSpelledExactly) {
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"photo://app/index.html", true},
      {"photo://app/other.html#top", true},
      {"photo://elsewhere/x", true},
      {"photo:", true},
      {"PHOTO://app/index.html", false},
      {"Photo://app/index.html", false},
      {"photos://app/index.html", false},
      {"https://example.org/", false},
      {"http://127.0.0.1/photo://app/", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,photo:", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"//photo/app", false},
      {"photo", false},
      {"", false},
  };
  // The URI is printed on a failure, as the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(navigationAllowed(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace lumisafe
