/*
 * Checks what registering and signing in send to the hub and what they make of its answers. Each
 * test scripts replies by method and path, calls the client, then looks at the recorded request,
 * the returned tokens or the message thrown.
 */
#include "common/vault_error.hpp"
#include "hub/crypto.hpp"
#include "hub_fixture.hpp"

namespace lumisafe::testing {
namespace {

class AccountTest : public HubFixture {};

TEST_F(AccountTest, RegisterSendsTheKeyNeverThePassword) {
  // The unknown `extra` field must not disturb reading the tokens.
  hub.reply("POST", "/v1/auth/register", {201, R"({"token":"T1","email":"ivan@example.org","extra":1})"});
  auto c = client();
  AccountTokens tokens = c->registerAccount("Иван.Petrov", " pa ss ", "INV-42", "Ноутбук Ивана");
  EXPECT_EQ(tokens.token, "T1");
  EXPECT_EQ(tokens.email, "ivan@example.org");

  RecordedRequest request = only();
  EXPECT_FALSE(request.has("Authorization"));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body.find("pa ss"), std::string::npos);
  const Value body = parseJson(request.body).value();
  EXPECT_EQ(body, (Value{{"login", "иван.petrov"},
                         {"password", Crypto::authKey("иван.petrov", " pa ss ")},
                         {"invite", "INV-42"},
                         {"device", "Ноутбук Ивана"}}));
  // Deriving from the login as typed gives the same key, so the letter case used at sign-in does
  // not matter.
  EXPECT_EQ(body["password"], Crypto::authKey("Иван.Petrov", " pa ss "));
}

TEST_F(AccountTest, LoginBodyAndAnswerDefaults) {
  // Each field falls back to an empty string by itself: a numeric token is dropped while the email
  // beside it is kept. An array or an empty body yields two empty strings without an error.
  struct Case {
    const char* answer;
    AccountTokens expected;
  } cases[] = {
      {R"({"token":"T2"})", {"T2", ""}},
      {R"({"token":5,"email":"e@x"})", {"", "e@x"}},
      {R"([])", {"", ""}},
      {"", {"", ""}},
  };
  auto c = client();
  for (const auto& k : cases) {
    hub.reply("POST", "/v1/auth/login", {200, k.answer});
    AccountTokens tokens = c->login(" Alice ", "secret", "pc");
    EXPECT_EQ(tokens.token, k.expected.token) << k.answer;
    EXPECT_EQ(tokens.email, k.expected.email) << k.answer;
  }
  const Value body = parseJson(hub.requests().front().body).value();
  // The login is lower-cased but keeps its outer spaces, both in the body and in the key's
  // derivation.
  EXPECT_EQ(body, (Value{{"login", " alice "}, {"password", Crypto::authKey(" alice ", "secret")}, {"device", "pc"}}));
  EXPECT_FALSE(body.contains("invite"));
}

TEST_F(AccountTest, FailuresCarryTheUsersMessage) {
  auto c = client();
  auto messageOf = [](auto action) {
    try {
      action();
    } catch (const VaultError& e) {
      return e.message;
    }
    // Stands in for a message when nothing is thrown, so a missing error fails the comparison.
    return std::string("(no error)");
  };
  hub.reply("POST", "/v1/auth/register", {403, R"({"error":"x"})"});
  hub.reply("POST", "/v1/auth/login", {401, "{}"});
  EXPECT_EQ(messageOf([&] { c->registerAccount("a", "b", "bad", "pc"); }), "Неверный ключ регистрации");
  EXPECT_EQ(messageOf([&] { c->login("a", "b", "pc"); }), "Неверный логин или пароль");
  // Takes the place of the 403 scripted above for the same path. A 401 reads differently by
  // request: wrong login or password at sign-in, a code that did not fit or expired at
  // registration.
  hub.reply("POST", "/v1/auth/register", {401, "{}"});
  EXPECT_EQ(messageOf([&] { c->registerAccount("a", "b", "old", "pc"); }), "Код не подошёл или устарел");
}

}  // namespace
}  // namespace lumisafe::testing
