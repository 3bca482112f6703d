/*
 * Checks how a session begins and ends: what the sign-in sends, what is kept in memory and in the
 * keychain, and what signing out removes. The engine's own state is read straight after the call,
 * but the keychain and the hub's requests only after settle(), which lets background work end.
 * Change notices are counted after the loop has advanced 100 ms.
 */
#include "common/async.hpp"
#include "common/vault_error.hpp"
#include "engine_fixture.hpp"
#include "hub/crypto.hpp"

namespace lumisafe::testing {
namespace {

class EngineSessionTest : public EngineFixture {};

TEST_F(EngineSessionTest, LoginIsTrimmedAndLowerCasedAndTheHubsEmailIsKept) {
  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-9","email":"Ivan.P@Example.org"})"});
  auto engine = make();
  EXPECT_EQ(signIn(*engine, "  \tIvan \n", " pass ", std::nullopt), std::nullopt);
  const Value body = parseJson(hub.requests().at(0).body).value();
  // Spaces and tabs are trimmed, a newline is not, and it shields the space before it: "  \tIvan
  // \n" becomes "ivan \n".
  EXPECT_EQ(body["login"], "ivan \n");
  // The key is derived from the login as sent, not as typed, and from the password with its
  // spaces.
  EXPECT_EQ(body["password"], Crypto::authKey("ivan \n", " pass "));
  EXPECT_EQ(body["device"], "Тестовый ПК");
  EXPECT_EQ(engine->hub()->token(), "T-9");
  EXPECT_EQ(engine->account(), "Ivan.P@Example.org");
  settle();
  EXPECT_EQ(keychain->read("token"), "T-9");
  EXPECT_EQ(keychain->read("login"), "Ivan.P@Example.org");
  loop.advance(100ms);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(engine->snapshot()["account"], "Ivan.P@Example.org");
}

// The invitation is optional: nullopt means login, while an empty string is still a value and goes
// to the hub as such.
TEST_F(EngineSessionTest, AnInvitationEvenEmptyMeansRegistration) {
  hub.reply("POST", "/v1/auth/register", {201, R"({"token":"R","email":"a@b"})"});
  auto engine = make();
  EXPECT_EQ(signIn(*engine, "a", "p", ""), std::nullopt);
  EXPECT_EQ(hub.requests().at(0).target, "/v1/auth/register");
  EXPECT_EQ(parseJson(hub.requests().at(0).body).value()["invite"], "");
}

TEST_F(EngineSessionTest, AFailedSignInChangesNothing) {
  hub.reply("POST", "/v1/auth/login", {401, "{}"});
  auto engine = signedIn("old-token", "old@example.org");
  EXPECT_EQ(signIn(*engine, "new", "wrong", std::nullopt), "Неверный логин или пароль");
  EXPECT_EQ(engine->hub()->token(), "old-token");
  EXPECT_EQ(engine->account(), "old@example.org");
  EXPECT_EQ(keychain->read("token"), "old-token");
}

TEST_F(EngineSessionTest, NoHubConfiguredFailsAtOnceAndSendsNothing) {
  std::filesystem::remove(box / "resources" / "hub.json");
  auto engine = make();
  EXPECT_EQ(signIn(*engine, "a", "p", std::nullopt), "Сервер не настроен в этой сборке");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(engine->snapshot()["hubReady"], false);
}

TEST_F(EngineSessionTest, SignOutForgetsAtOnceAndTellsTheHubWithTheOldToken) {
  // The hub refuses the logout, yet the session is forgotten all the same.
  hub.reply("POST", "/v1/logout", {500, "{}"});
  auto engine = signedIn("old-token");
  engine->signOut();
  EXPECT_FALSE(engine->hub());
  EXPECT_FALSE(engine->account());
  settle();
  EXPECT_FALSE(keychain->read("token"));
  EXPECT_FALSE(keychain->read("login"));
  ASSERT_EQ(hub.requests().size(), 1u);
  // The engine has dropped its session by now, so the request must carry the old token itself.
  EXPECT_EQ(hub.requests()[0].header("Authorization"), "Bearer old-token");
  loop.advance(100ms);
  EXPECT_EQ(changes, 1);

  engine->signOut();  // signed out already: nothing is sent, the page still hears of it
  settle();
  loop.advance(100ms);
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(changes, 2);
}

TEST_F(EngineSessionTest, SignInStartsABackupWhenEnabledAndAllowed) {
  library->add("A/L0/001", MediaType::image, std::nullopt, std::nullopt);
  // The hub says it already holds the file, so the asset becomes known without its bytes being
  // sent. Nothing here calls startBackup: the sign-in alone sets off the run.
  hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == "/v1/auth/login") return Reply{200, R"({"token":"T","email":"e@x"})"};
    if (r.target.ends_with("/upload")) return Reply{200, R"({"exists":true,"offset":0})"};
    return Reply{200, "{}"};
  });
  auto engine = make();
  EXPECT_EQ(signIn(*engine, "e", "p", std::nullopt), std::nullopt);
  settle();
  EXPECT_EQ(engine->sync().known().size(), 1u);
}

}  // namespace
}  // namespace lumisafe::testing
