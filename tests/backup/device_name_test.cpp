/*
 * Checks how deviceName chooses a name: each case writes a machine-info file into a fresh sandbox
 * and compares the result with the unquoted PRETTY_HOSTNAME, or with the system's host name when
 * the file gives none.
 */
#include "backup/device_name.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace lumisafe::testing {
namespace {

std::string hostName() {
  // Zeroed and filled to one byte less than its size, so the text is terminated even if the name
  // is cut.
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST(DeviceNameTest, PrettyHostnameFirstThenTheHostName) {
  // An empty or blank value counts as no name, the later of two assignments wins, and a tab inside
  // the value is dropped.
  struct Case {
    const char* file;  // null: no machine-info file
    std::string name;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Ноутбук Ивана\"\nCHASSIS=laptop\n", "Ноутбук Ивана"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Studio'\n", "Studio"},
      {"PRETTY_HOSTNAME=Plain\n", "Plain"},
      {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"PRETTY_HOSTNAME=\"Tab\there\"\n", "Tabhere"},
      {"PRETTY_HOSTNAME=Anna\\'s\\ laptop\n", "Anna's laptop"},
      {"PRETTY_HOSTNAME=\"The \\\"big\\\" one \\\\ \\$HOME\"\n", "The \"big\" one \\ $HOME"},
      {"  PRETTY_HOSTNAME=\"Indented\"  \n", "Indented"},
      {"PRETTY_HOSTNAME=A\nPRETTY_HOSTNAME=B\n", "B"},
      {"# PRETTY_HOSTNAME=\"Commented\"\n", hostName()},
      {"PRETTY_HOSTNAME=\"  \"\n", hostName()},
      {"PRETTY_HOSTNAME=\n", hostName()},
      {"ICON_NAME=computer\n", hostName()},
      {nullptr, hostName()},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    // The null case writes nothing, so deviceName is given a path that does not exist.
    if (c.file) writeFile(sandbox / "machine-info", c.file);
    EXPECT_EQ(deviceName(sandbox / "machine-info"), c.name) << (c.file ? c.file : "(none)");
  }
}

}  // namespace
}  // namespace lumisafe::testing
