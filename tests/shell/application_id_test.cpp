/*
 * Checks that the application id, which decides whether two launches share one instance, is fixed
 * for a normal user, differs per support folder and is valid to GLib.
 */
#include "app/application_id.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace lumisafe {
namespace {

TEST(ApplicationId, OneInstancePerSupportFolderInTestMode) {
  const Environment user = {{"HOME", "/home/anna"}};
  const Environment testA = {{"HOME", "/home/anna"}, {"LUMISAFE_SUPPORT", "/tmp/a"}};
  // "/tmp/./a" and "/tmp/a" name one folder, so the id has to come from the normalised path, not
  // from its spelling.
  const Environment testA2 = {{"HOME", "/home/anna"}, {"LUMISAFE_SUPPORT", "/tmp/./a"}};
  const Environment testB = {{"HOME", "/home/anna"}, {"LUMISAFE_SUPPORT", "/tmp/b"}};

  EXPECT_EQ(applicationId(user), "org.lumisafe.Lumisafe");
  EXPECT_NE(applicationId(testA), applicationId(user));
  EXPECT_EQ(applicationId(testA), applicationId(testA2)) << "the same folder, spelled differently";
  EXPECT_NE(applicationId(testA), applicationId(testB));
  for (const auto* environment : {&user, &testA, &testB})
    EXPECT_TRUE(g_application_id_is_valid(applicationId(*environment).c_str())) << applicationId(*environment);
}

}  // namespace
}  // namespace lumisafe
