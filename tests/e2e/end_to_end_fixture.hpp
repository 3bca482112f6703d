/*
 * Gives a test its own hub process and the means to drive lumisafe-cli against it. start()
 * launches the hub, copies its hub.json to where the client looks for it and fills env, which
 * cli() hands to each run; call(), registerAccount() and hubGet() are built on cli(). SetUp()
 * calls start() first, and a test may call it again for a hub with other options on the same
 * folder.
 */
#pragma once

#include "common/hex.hpp"
#include "common/json.hpp"
#include "hub_process.hpp"
#include "run_program.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>

namespace lumisafe::testing {

inline std::string sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return toHex(digest);
}

// `size` bytes that no compressor shrinks, the same for the same seed: a video's worth of content.
inline std::string randomBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
    const std::uint64_t word = random();
    // The last word may be cut: for size 10 the second round, at 8, copies only 2 bytes.
    std::memcpy(bytes.data() + at, &word, std::min(sizeof word, size - at));
  }
  return bytes;
}

// A hub of its own in a sandbox, and lumisafe-cli set up to use it.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
    start();
  }

  void start(const std::vector<std::string>& options = {}) {
    // The old hub has to be gone before the new one starts on the same folder; the assignment
    // alone would start the new one first.
    hub.reset();
    hub = std::make_unique<HubProcess>(box / "hub", options);
    ASSERT_TRUE(hub->ready()) << hub->output();
    std::filesystem::create_directories(box / "resources");
    std::filesystem::copy_file(hub->hubJson(), box / "resources" / "hub.json",
                               std::filesystem::copy_options::overwrite_existing);
    env = {{"LUMISAFE_SUPPORT", (box / "support").string()},
           {"LUMISAFE_RESOURCES", (box / "resources").string()},
           {"XDG_CONFIG_HOME", (box / "config").string()}};
    // The Secret Service on the session bus isn't part of the sandbox, so an earlier sign-in could
    // outlast its test. The result isn't checked, as there may be nobody to sign out.
    cli({"logout"});
  }

  ProgramResult cli(const std::vector<std::string>& arguments, const std::string& input = {}) {
    return runProgram(LUMISAFE_CLI, arguments, env, input, std::chrono::seconds(240));
  }
  std::string invite() {
    ProgramResult r = runProgram(LUMISAFE_HUB, {"invite", (box / "hub").string()}, {});
    const std::string marker = "Код приглашения: ";
    const auto at = r.out.find(marker);
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    if (at == std::string::npos) return {};
    // Takes the text between the marker and the end of its line. Both find and size count bytes,
    // so the Cyrillic marker needs no special care.
    return r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
  }
  Value call(const std::string& method, const std::string& args = "{}") {
    ProgramResult r = cli({"call", method, args});
    // Output that isn't JSON is wrapped rather than dropped, so a failing check can print it.
    return parseJson(r.out).value_or(Value{{"unparsable", r.out + r.err}});
  }
  void registerAccount(const std::string& login = "ivan@example.org",
                       const std::string& password = "пароль 1") {
    // The password is typed twice to register. A failed ASSERT here leaves only this helper, and
    // the calling test goes on.
    ProgramResult r = cli({"register", login, invite()}, password + "\n" + password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // What the hub answers the signed-in client for GET `path`: {"status", "json", ...}.
  Value hubGet(const std::string& path) {
    return call("hub.request", toJsonLenient(Value{{"method", "GET"}, {"path", path}}))
        .value("value", Value());
  }

  Sandbox box;
  std::unique_ptr<HubProcess> hub;
  std::map<std::string, std::string> env;
};

}  // namespace lumisafe::testing
