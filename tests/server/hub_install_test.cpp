#include "hub_program.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>

namespace lumisafe::testing {
namespace {

// Runs a shell command; its exit status and everything it wrote.
std::pair<int, std::string> shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, {}};
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool executable(const std::filesystem::path& file) {
  std::error_code error;
  return (std::filesystem::status(file, error).permissions() & std::filesystem::perms::owner_exec) !=
         std::filesystem::perms::none;
}

// What a package of the hub holds, installed into a scratch prefix: the program, the unit that runs it as
// its own user with the system read-only but for its data folder, and the page's resources.
TEST(HubInstall, InstallsTheProgramTheUnitAndTheResources) {
  Sandbox sandbox;
  const std::filesystem::path prefix = sandbox / "prefix";
  for (const char* component : {"hub", "resources"}) {
    const auto [status, output] = shell(std::string(LUMISAFE_CMAKE) + " --install '" + LUMISAFE_BUILD_DIR +
                                        "' --component " + component + " --prefix '" + prefix.string() + "'");
    ASSERT_EQ(status, 0) << output;
  }
  EXPECT_TRUE(executable(prefix / "bin" / "lumisafe-hub"));
  EXPECT_TRUE(std::filesystem::exists(prefix / "share" / "lumisafe" / "web" / "index.html"));
  EXPECT_TRUE(std::filesystem::exists(prefix / "lib" / "sysusers.d" / "lumisafe-hub.conf"));
  const std::filesystem::path unit = prefix / "lib" / "systemd" / "system" / "lumisafe-hub.service";
  const std::string text = readFile(unit);
  for (const char* line : {"User=lumisafe-hub", "ProtectSystem=strict",
                           "ReadWritePaths=/var/lib/lumisafe-hub", "Restart=on-failure"})
    EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  // The unit starts the program where the build's prefix puts it.
  const std::string start = firstMatch(text, "\nExecStart=(\\S+) serve /var/lib/lumisafe-hub\n");
  EXPECT_EQ(std::filesystem::path(start).filename(), "lumisafe-hub") << text;
  EXPECT_TRUE(std::filesystem::path(start).is_absolute()) << start;

  if (shell("command -v systemd-analyze").first != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed: the unit is not verified";
  }
  // Verified as installed here: pointed at the program in the scratch prefix, which verify looks for.
  const std::filesystem::path checked = sandbox / "lumisafe-hub.service";
  writeFile(checked, std::regex_replace(text, std::regex("\nExecStart=\\S+"),
                                        "\nExecStart=" + (prefix / "bin" / "lumisafe-hub").string()));
  const auto [status, output] = shell("systemd-analyze verify '" + checked.string() + "'");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "") << output;
}

}  // namespace
}  // namespace lumisafe::testing
