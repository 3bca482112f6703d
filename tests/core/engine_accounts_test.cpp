#include "common/async.hpp"
#include "common/json.hpp"
#include "common/vault_error.hpp"
#include "engine_fixture.hpp"

#include <set>

namespace lumisafe::testing {
namespace {

// A hub with an account per login, each holding its own files, as the real hub keeps them.
class EngineAccountsTest : public EngineFixture {
 protected:
  EngineAccountsTest() {
    library->add("A/L0/001", MediaType::image, std::nullopt, Date(std::chrono::seconds(1)), "photo a");
    library->add("B/L0/001", MediaType::image, std::nullopt, Date(std::chrono::seconds(2)), "photo b");
    hub.handle([this](const RecordedRequest& r) -> std::optional<Reply> {
      std::lock_guard lock(mutex);
      std::string token = r.header("Authorization");
      if (token.starts_with("Bearer ")) token.erase(0, 7);
      if (r.target == "/v1/auth/login") {
        const std::string login = parseJson(r.body).value()["login"].get<std::string>();
        return Reply{200, toJson(Value{{"token", "T-" + login}, {"email", login + "@example.org"}})};
      }
      if (r.target == "/v1/logout") return Reply{200, "{}"};
      const std::string prefix = "/v1/photos/";
      if (!r.target.starts_with(prefix)) return std::nullopt;
      const std::string sha = r.target.substr(prefix.size(), 64);
      if (r.method == "GET" && r.target.ends_with("/upload"))
        return Reply{200, toJson(Value{{"exists", held[token].contains(sha)}, {"offset", 0}})};
      if (r.method == "PUT" && r.target.ends_with("/thumb")) return Reply{200, "{}"};
      if (r.method == "PUT") {
        ++chunks[token];
        held[token].insert(sha);
        return Reply{201, "{}"};
      }
      return std::nullopt;
    });
  }

  void signInAs(Engine& engine, const std::string& login) {
    ASSERT_EQ(signIn(engine, login, "password"), std::nullopt);
    settle();
  }
  std::set<std::string> heldBy(const std::string& login) {
    std::lock_guard lock(mutex);
    return held["T-" + login];
  }
  int chunksFrom(const std::string& login) {
    std::lock_guard lock(mutex);
    return chunks["T-" + login];
  }

  std::mutex mutex;
  std::map<std::string, std::set<std::string>> held;  // token: content hashes
  std::map<std::string, int> chunks;                  // token: chunks received
};

// Backed up as one account, signed out, signed in as another: the second account gets its own backup, and
// nothing the page shows is left over from the first.
TEST_F(EngineAccountsTest, EachAccountGetsItsOwnBackup) {
  auto engine = make();
  signInAs(*engine, "anna");  // the automatic backup after sign-in
  ASSERT_EQ(heldBy("anna").size(), 2u);
  EXPECT_EQ(engine->snapshot()["backup"]["uploaded"], 2);
  EXPECT_NE(engine->snapshot()["backup"]["last"], 0.0);
  {
    // Both files of 7 bytes went up: the bytes end at the total, and nothing moves between runs.
    const Value backup = engine->snapshot()["backup"];
    EXPECT_EQ(backup["bytesSent"], 14);
    EXPECT_EQ(backup["bytesTotal"], 14);
    EXPECT_EQ(backup["speed"], 0.0);
    EXPECT_EQ(backup["secondsLeft"], nullptr);
    EXPECT_EQ(backup["stalled"], false);
  }

  // Signing out and in again as the same account keeps what it knows: nothing is looked at again.
  engine->signOut();
  settle();
  signInAs(*engine, "anna");
  EXPECT_EQ(chunksFrom("anna"), 2);
  EXPECT_EQ(engine->sync().known().size(), 2u);

  engine->setBackup("enabled", false);  // so that what sign-in shows can be read before any run
  engine->signOut();
  settle();
  signInAs(*engine, "boris");
  const Value backup = engine->snapshot()["backup"];
  EXPECT_EQ(backup["total"], 0);
  EXPECT_EQ(backup["done"], 0);
  EXPECT_EQ(backup["uploaded"], 0);
  EXPECT_EQ(backup["last"], 0.0);
  EXPECT_EQ(backup["failedCount"], 0);
  EXPECT_EQ(backup["bytesSent"], 0);
  EXPECT_EQ(backup["bytesTotal"], 0);
  for (const Value& item : engine->localList()) EXPECT_TRUE(item["sha"].is_null()) << item.dump();

  engine->startBackup();
  settle();
  EXPECT_EQ(heldBy("boris"), heldBy("anna"));
  EXPECT_EQ(chunksFrom("boris"), 2);

  // Back to the first account: the hub already holds its files, so the probe says so and nothing is sent.
  engine->signOut();
  settle();
  signInAs(*engine, "anna");
  engine->startBackup();
  settle();
  EXPECT_EQ(chunksFrom("anna"), 2);
  EXPECT_EQ(engine->snapshot()["backup"]["uploaded"], 2);
  EXPECT_EQ(engine->sync().known().size(), 2u);
}

// Restored signed in at start as someone else than the one the store was written for.
TEST_F(EngineAccountsTest, AStoreOfAnotherAccountIsNotShownAtStart) {
  auto engine = make();
  signInAs(*engine, "anna");
  ASSERT_EQ(engine->sync().known().size(), 2u);
  engine.reset();
  settle();
  engine = signedIn("T-boris", "boris@example.org");
  EXPECT_TRUE(engine->sync().known().empty());
  EXPECT_EQ(engine->snapshot()["backup"]["last"], 0.0);
}

TEST_F(EngineAccountsTest, AnAnswerWithoutATokenSignsNobodyIn) {
  struct Case {
    const char* path;
    Reply answer;
  } cases[] = {
      {"/v1/auth/login", {200, "Добро пожаловать", "text/html"}},
      {"/v1/auth/login", {200, "{}"}},
      {"/v1/auth/login", {200, R"({"token":5,"email":"a@b"})"}},
      {"/v1/auth/login", {200, R"({"token":"","email":"a@b"})"}},
      {"/v1/auth/register", {201, R"({"email":"a@b"})"}},
  };
  for (const auto& c : cases) {
    hub.reply("POST", c.path, c.answer);
    auto engine = make();
    const bool registering = std::string(c.path) == "/v1/auth/register";
    EXPECT_EQ(signIn(*engine, "a", "p", registering ? std::optional<std::string>("code") : std::nullopt),
              "Сервер ответил без ключа входа")
        << c.answer.body;
    EXPECT_FALSE(engine->hub()) << c.answer.body;
    EXPECT_FALSE(keychain->read("token")) << c.answer.body;
  }
}

}  // namespace
}  // namespace lumisafe::testing
