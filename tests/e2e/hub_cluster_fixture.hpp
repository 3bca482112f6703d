#pragma once

#include "end_to_end_fixture.hpp"
#include "haproxy_process.hpp"
#include "private_session.hpp"
#include "support/media_fixtures.hpp"
#include "support/postgres_cluster.hpp"
#include "tcp_relay.hpp"

#include <set>

namespace lumisafe::testing {

// One computer with lumisafe-cli: its own settings, its own hub.json and its own keychain (a D-Bus
// session and gnome-keyring of its own), so that two of them signed in to the same account are two
// devices, not one.
class Computer {
 public:
  Computer(const std::filesystem::path& folder, const Value& hubJson)
      : folder_(folder), bus_(folder / "session"), keyring_(bus_, folder / "session") {
    writeFile(folder / "resources" / "hub.json", toJsonLenient(hubJson));
    env_ = {{"LUMISAFE_SUPPORT", (folder / "support").string()},
            {"LUMISAFE_RESOURCES", (folder / "resources").string()},
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
  }

  const std::map<std::string, std::string>& env() const { return env_; }
  const std::filesystem::path& folder() const { return folder_; }

  ProgramResult cli(const std::vector<std::string>& arguments, const std::string& input = {}) const {
    return runProgram(LUMISAFE_CLI, arguments, env_, input, std::chrono::seconds(240));
  }
  // From now on the client talks to `url`; the certificate it pins stays.
  void reach(const std::string& url) {
    Value config = parseJson(readFile(folder_ / "resources" / "hub.json")).value_or(Value());
    config["url"] = url;
    writeFile(folder_ / "resources" / "hub.json", toJsonLenient(config));
  }
  // The account's whole listing as the hub it reaches answers it: sha -> item.
  std::map<std::string, Value> listing(std::size_t* items = nullptr) const {
    ProgramResult r = cli({"call", "hub.request", R"({"method":"GET","path":"/v1/photos?limit=1000"})"});
    const Value answer = parseJson(r.out).value_or(Value()).value("value", Value());
    EXPECT_EQ(answer.value("status", 0), 200) << r.out << r.err;
    std::map<std::string, Value> photos;
    const Value list = answer.value("json", Value::object()).value("items", Value::array());
    for (const Value& item : list) photos[item.value("sha", "")] = item;
    if (items) *items = list.size();
    return photos;
  }

 private:
  std::filesystem::path folder_;
  PrivateBus bus_;
  PrivateKeyring keyring_;
  std::map<std::string, std::string> env_;
};

// Three lumisafe-hub instances sharing one PostgreSQL database and one data folder (the store), each
// behind a relay of its own (so a test can see which instance carries a transfer and hold it there), and
// HAProxy in front of the relays, round robin, checking each instance's /v1/health.
class HubClusterTest : public ::testing::Test {
 protected:
  static constexpr int kInstances = 3;

  void SetUp() override {
    if (!std::filesystem::exists("/usr/sbin/haproxy")) GTEST_SKIP() << "needs haproxy";
    database.start();
    const std::string url = database.url(database.createDatabase("cluster"));
    // The folder is made once; its settings name the database, so the operator's commands (invite,
    // accounts) reach the one the instances serve.
    ProgramResult made = runProgram(
        LUMISAFE_HUB, {"init", dataFolder().string(), "--address", "127.0.0.1", "--port", "0"}, {});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    Value settings = parseJson(readFile(dataFolder() / "settings.json")).value_or(Value());
    settings["database"] = url;
    writeFile(dataFolder() / "settings.json", toJsonLenient(settings));
    std::vector<int> backends;
    for (int i = 0; i < kInstances; ++i) {
      // Behind the proxy every connection comes from its address, which the default cap of 8 would choke.
      instances.push_back(std::make_unique<HubProcess>(
          dataFolder(), std::vector<std::string>{"--database", url, "--connections-per-address", "64"}));
      ASSERT_TRUE(instances.back()->ready()) << instances.back()->output();
      relays.push_back(std::make_unique<TcpRelay>(instances.back()->port()));
      ASSERT_TRUE(relays.back()->ready());
      backends.push_back(relays.back()->port());
    }
    proxy = std::make_unique<HaproxyProcess>(box / "haproxy", backends, "/v1/health");
    ASSERT_TRUE(proxy->ready()) << proxy->output();
    // Every instance serves the folder's one certificate: its fingerprint holds whichever one answers.
    hubJson = parseJson(readFile(instances.front()->hubJson())).value_or(Value());
    hubJson["url"] = proxy->url();
  }

  std::filesystem::path dataFolder() const { return box / "hub"; }

  Computer& computer(const std::string& name) {
    computers.push_back(std::make_unique<Computer>(box / name, hubJson));
    return *computers.back();
  }
  std::string invite() {
    ProgramResult r = runProgram(LUMISAFE_HUB, {"invite", dataFolder().string()}, {});
    const std::string marker = "Код приглашения: ";
    const auto at = r.out.find(marker);
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    if (at == std::string::npos) return {};
    return r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
  }
  void registerOn(const Computer& computer, const std::string& login) {
    ProgramResult r = computer.cli({"register", login, invite()}, kPassword + "\n" + kPassword + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void signInOn(const Computer& computer, const std::string& login) {
    ProgramResult r = computer.cli({"login", login}, kPassword + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // A small JPEG whose content depends on `n` alone (its size does): the same n, the same file.
  static std::string writePhoto(const std::filesystem::path& file, int n) {
    writeJpeg(file, JpegSpec{.width = 24 + n % 40, .height = 16 + n / 40});
    return sha256(readFile(file));
  }

  // The stored copy of every content in `shas` has that content; the failures, for the message.
  std::string storeMismatches(const std::set<std::string>& shas) const {
    std::string wrong;
    for (const std::string& sha : shas) {
      const auto file = dataFolder() / "objects" / sha.substr(0, 2) / sha;
      std::error_code error;
      if (!std::filesystem::exists(file, error)) wrong += sha + " is not stored\n";
      else if (sha256(readFile(file)) != sha) wrong += sha + " is stored with other content\n";
    }
    return wrong;
  }
  std::size_t storedObjects() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder() / "objects", error))
      if (entry.is_regular_file()) ++count;
    return count;
  }
  // Partial uploads left in the data folder, of every account.
  std::vector<std::filesystem::path> partials() const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder() / "uploads", error))
      if (entry.is_regular_file()) found.push_back(entry.path());
    return found;
  }

  inline static const std::string kPassword = "пароль кластера";
  PostgresCluster database;  // stopped after everything that uses it
  Sandbox box;
  std::vector<std::unique_ptr<HubProcess>> instances;
  std::vector<std::unique_ptr<TcpRelay>> relays;
  std::unique_ptr<HaproxyProcess> proxy;
  Value hubJson;
  std::vector<std::unique_ptr<Computer>> computers;
};

}  // namespace lumisafe::testing
