/*
 * Runs a real hub and drives its account routes, through HubClient where the client's own messages
 * matter and through a plain HTTP client where requests have to be malformed or unusual. The
 * TEST_P cases repeat for each storage engine, while the AccountEndpointsOnSqlite tests run once
 * because they look inside the hub.db file. Tests that depend on expiry or rate limits move the
 * hub's clock with advance instead of waiting.
 */
#include "common/vault_error.hpp"
#include "hub/crypto.hpp"
#include "engines.hpp"
#include "running_hub.hpp"
#include "common/content_hash.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace lumisafe::testing {
namespace {

// Gives the message of a VaultError, or a marker if the action succeeded. Other exceptions are not
// caught and fail the test.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const VaultError& error) {
    return error.message;
  }
  return "(no error)";
}

// Every byte the hub keeps about accounts: the database and its write-ahead log.
std::string databaseBytes(const RunningHub& hub) {
  std::string all;
  // Recently committed pages may still be only in the write-ahead log, so searching hub.db alone
  // could miss a secret that was just stored.
  for (const char* name : {"hub.db", "hub.db-wal"}) {
    std::error_code error;
    if (std::filesystem::exists(hub.folder() / name, error)) all += readFile(hub.folder() / name);
  }
  return all;
}

// Returns the first column of every row as text, over a separate read-only connection while the
// hub is running. The query must not yield NULL there, because a string can't be built from a null
// pointer.
std::vector<std::string> column(const RunningHub& hub, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((hub.folder() / "hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  // Declared after the connection's owner so that it is destroyed first: sqlite3_close refuses to
  // close a connection that still has open statements.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizer(statement, sqlite3_finalize);
  std::vector<std::string> out;
  while (sqlite3_step(statement) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  return out;
}

class AccountEndpoints : public ::testing::TestWithParam<Engine> {};

TEST_P(AccountEndpoints, RegisterSignOutAndSignInAsTheClientDoes) {
  RunningHub hub(onEngine(GetParam()));
  const auto anonymous = hub.client();
  const AccountTokens created =
      anonymous->registerAccount("Ivan@Example.org", "секрет", hub.invite(), "Ноутбук");
  // The address was typed with capitals; the hub keeps and returns it in lower case, which is why
  // the second sign-in below can spell it differently.
  EXPECT_EQ(created.email, "ivan@example.org");
  EXPECT_EQ(created.token.size(), 64u);

  const auto signedIn = hub.client(created.token);
  const Value me = signedIn->call("GET", "/v1/me", std::nullopt);
  // An account without a quota reports null; the field is not left out.
  EXPECT_EQ(me, (Value{{"email", "ivan@example.org"}, {"photos", 0}, {"bytes", 0}, {"quota", nullptr}}));

  // A second sign-in gets a token of its own; signing out ends only the token it was sent with.
  const AccountTokens second = anonymous->login("IVAN@example.org", "секрет", "Телефон");
  EXPECT_EQ(second.email, "ivan@example.org");
  EXPECT_NE(second.token, created.token);
  EXPECT_EQ(signedIn->raw("POST", "/v1/logout", nullptr).status, 200);
  // The same ended token is tried twice: raw hands back the 401 as a status, while call turns it
  // into the message for the user.
  EXPECT_EQ(signedIn->raw("GET", "/v1/me", nullptr).status, 401);
  EXPECT_EQ(messageOf([&] { signedIn->call("GET", "/v1/me", std::nullopt); }), "Нужно войти заново");
  EXPECT_EQ(hub.client(second.token)->raw("GET", "/v1/me", nullptr).status, 200);
}

TEST(AccountEndpointsOnSqlite, KeysAndTokensAreKeptOnlyAsHashes) {
  RunningHub hub;
  // The key is derived from the login and password once more, so that the hub's files can be
  // searched for it below.
  const std::string key = Crypto::authKey("anna@example.org", "пароль");
  const std::string token = hub.signUp("anna@example.org", "пароль");
  const std::string login = hub.client()->login("anna@example.org", "пароль", "pc").token;

  const std::vector<std::string> hashes = column(hub, "SELECT key_hash FROM accounts");
  ASSERT_EQ(hashes.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests that the stored text begins
  // with the Argon2id marker.
  EXPECT_EQ(hashes[0].rfind("$argon2id$", 0), 0u) << hashes[0];
  // Two sessions are expected, one from signing up and one from signing in.
  EXPECT_EQ(column(hub, "SELECT token_hash FROM sessions ORDER BY created, token_hash").size(), 2u);
  for (const std::string& stored : column(hub, "SELECT token_hash FROM sessions"))
    EXPECT_TRUE(stored == sha256Hex(token) || stored == sha256Hex(login));

  const std::string bytes = databaseBytes(hub);
  // The hashes above show what is stored in two columns; this search covers the rest of the files,
  // where a key or token in plain text would also turn up.
  EXPECT_EQ(bytes.find(key), std::string::npos);
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find(login), std::string::npos);
}

TEST_P(AccountEndpoints, RefusalsGiveTheClientsMessages) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client();
  // Three invitations are prepared: one already used, one kept valid, and one that runs out before
  // the clock has moved two days (172,800,000 ms). The spare one has to outlive that jump, because
  // it is accepted further down.
  const std::string used = hub.invite();
  c->registerAccount("first@example.org", "pw", used, "pc");
  const std::string spare = hub.invite();
  const std::string shortLived = hub.invite(1);
  hub.advance(2LL * 24 * 3600 * 1000);

  // A used code and an unknown one give the same message, while an expired one gets its own.
  EXPECT_EQ(messageOf([&] { c->registerAccount("second@example.org", "pw", used, "pc"); }),
            "Неверный ключ регистрации");
  EXPECT_EQ(messageOf([&] { c->registerAccount("second@example.org", "pw", "0000-0000-0000-0000", "pc"); }),
            "Неверный ключ регистрации");
  EXPECT_EQ(messageOf([&] { c->registerAccount("second@example.org", "pw", shortLived, "pc"); }),
            "Код не подошёл или устарел");
  // The same address in capitals counts as taken, because logins are compared without regard to
  // case.
  EXPECT_EQ(messageOf([&] { c->registerAccount("FIRST@example.org", "other", spare, "pc"); }),
            "Такой логин уже занят");
  // A wrong password and an unknown login get the same message, so the answer does not reveal
  // which logins exist.
  EXPECT_EQ(messageOf([&] { c->login("first@example.org", "wrong", "pc"); }), "Неверный логин или пароль");
  EXPECT_EQ(messageOf([&] { c->login("nobody@example.org", "pw", "pc"); }), "Неверный логин или пароль");

  // A refused registration does not use up the invitation; the code is read as people type it.
  std::string typed = spare;
  // The code is now lower case, without dashes and, in the call below, with a leading space, and
  // must still be accepted. The last check then shows that this success did use it up.
  std::transform(typed.begin(), typed.end(), typed.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  std::erase(typed, '-');
  EXPECT_EQ(c->registerAccount("second@example.org", "pw", " " + typed, "pc").email, "second@example.org");
  EXPECT_EQ(messageOf([&] { c->registerAccount("third@example.org", "pw", spare, "pc"); }),
            "Неверный ключ регистрации");
}

TEST_P(AccountEndpoints, AttemptsAreLimitedPerAddressAndFailuresPerLogin) {
  // Each limit is a count and a window in milliseconds: four attempts a minute from one address,
  // and two failures in ten minutes for one login.
  RunningHub hub(onEngine(GetParam(), [](server::HubOptions& options) {
    options.attemptsPerAddress = {4, 60000};
    options.failuresPerLogin = {2, 600000};
  }));
  const auto c = hub.client();
  c->registerAccount("olga@example.org", "right", hub.invite(), "pc");  // attempt 1
  EXPECT_EQ(messageOf([&] { c->login("olga@example.org", "wrong", "pc"); }), "Неверный логин или пароль");
  EXPECT_EQ(messageOf([&] { c->login("olga@example.org", "wrong", "pc"); }), "Неверный логин или пароль");
  // The login has used its failures: even the right password waits now.
  EXPECT_EQ(messageOf([&] { c->login("olga@example.org", "right", "pc"); }),
            "Слишком много попыток, подождите несколько минут");
  // And the address has used its attempts, whatever the login.
  auto plain = hub.plain();
  // This is the fifth attempt from the address, after one registration and three sign-ins, the
  // refused one included. The login "x" has no failures of its own, so the 429 can come only from
  // the address limit.
  const auto refused = plain->Post("/v1/auth/login", R"({"login":"x","password":"00"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_GE(std::stoi(refused->get_header_value("Retry-After")), 1);

  // Ten minutes cover the longer of the two windows, so both counters are free again.
  hub.advance(600000);
  EXPECT_EQ(c->login("olga@example.org", "right", "pc").email, "olga@example.org");
}

TEST(AccountEndpointsOnSqlite, MalformedAccountRequestsAreRefusedAndCreateNothing) {
  RunningHub hub;
  // The invitation and the key are genuine, so a row is refused for its one malformed part and not
  // for a bad code.
  const std::string invite = hub.invite();
  const std::string key = Crypto::authKey("a@b", "pw");
  struct Case {
    const char* path;
    std::string body;
    int status;
  } cases[] = {
      {"/v1/auth/register", "{not json", 400},
      {"/v1/auth/register", "[1,2,3]", 400},
      {"/v1/auth/register", R"({"login":"a@b","invite":")" + invite + R"("})", 400},
      {"/v1/auth/register", R"({"login":"a@b","password":")" + key + R"(","invite":5})", 400},
      {"/v1/auth/register", R"({"login":"","password":")" + key + R"(","invite":")" + invite + R"("})", 400},
      {"/v1/auth/register", R"({"login":"a\nb","password":")" + key + R"(","invite":")" + invite + R"("})",
       400},
      {"/v1/auth/register", R"({"login":"a@b","password":"plain password","invite":")" + invite + R"("})",
       400},
      {"/v1/auth/register",
       R"({"login":"a@b","password":")" + key + R"(","invite":")" + invite + R"(","device":["x"]})", 400},
      {"/v1/auth/register", "{\"login\":\"" + std::string(100000, 'a') + "\"}", 413},
      {"/v1/auth/login", R"({"login":7,"password":")" + key + R"("})", 400},
      {"/v1/auth/login", std::string(5u << 20, ' '), 413},
  };
  // HubClient builds its own well-formed bodies, so broken ones have to be posted directly.
  auto plain = hub.plain();
  // Oversized bodies must give 413 and not 400: the long login makes 100,012 bytes, and the blank
  // one 5,242,880. Each refusal still has to carry a JSON object with an "error" field.
  for (const Case& k : cases) {
    const auto answer = plain->Post(k.path, k.body, "application/json");
    // Without an answer the result is empty and must not be dereferenced, hence ASSERT.
    ASSERT_TRUE(answer) << k.body.substr(0, 80);
    EXPECT_EQ(answer->status, k.status) << k.body.substr(0, 80);
    const auto reply = parseJson(answer->body);
    EXPECT_TRUE(reply && reply->contains("error")) << answer->body;
  }
  EXPECT_TRUE(column(hub, "SELECT login FROM accounts").empty());
  // The invitation has to remain unused too, or a mistyped form would cost the user the code.
  EXPECT_TRUE(column(hub, "SELECT code_hash FROM invitations WHERE used IS NOT NULL").empty());
}

TEST_P(AccountEndpoints, EveryOtherRouteNeedsAValidToken) {
  RunningHub hub(onEngine(GetParam()));
  const std::string sha(64, 'a');
  const std::string token = hub.signUp("p@example.org");
  struct Case {
    const char* method;
    std::string path;
  } cases[] = {
      {"POST", "/v1/logout"},
      {"GET", "/v1/me"},
      {"GET", "/v1/photos"},
      {"GET", "/v1/photos/" + sha},
      {"PUT", "/v1/photos/" + sha},
      {"DELETE", "/v1/photos/" + sha},
      {"GET", "/v1/photos/" + sha + "/upload"},
      {"GET", "/v1/photos/" + sha + "/thumb"},
      {"PUT", "/v1/photos/" + sha + "/thumb"},
  };
  // Changes just the last of the 64 characters: a final 0 becomes 1, and anything else becomes 0.
  const std::string almost = token.substr(0, 63) + (token.back() == '0' ? "1" : "0");
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return std::toupper(ch); });
  // Four bad tokens on nine routes make 36 requests. The empty one sends no Authorization header
  // at all, and the upper-case one shows that a token has to match letter for letter.
  for (const std::string& bad : {std::string(), almost, std::string("x"), upper}) {
    const auto c = hub.client(bad);
    for (const Case& k : cases) {
      // PUT rows carry a few bytes so that they look like real uploads; the other methods send no
      // body.
      const std::optional<std::string_view> body = std::string_view(k.method) == "PUT"
                                                       ? std::optional<std::string_view>("\xFF\xD8\xFF")
                                                       : std::nullopt;
      EXPECT_EQ(c->data(k.method, k.path, {}, body).status, 401)
          << k.method << " " << k.path << " with '" << bad << "'";
    }
  }
  // A scheme other than Bearer is no token either.
  auto plain = hub.plain();
  const auto basic = plain->Get("/v1/me", {{"Authorization", "Basic " + token}});
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->status, 401);
  // The genuine token still works at the end, so the refusals above were caused by the tokens sent
  // and not by a lost session.
  EXPECT_EQ(hub.client(token)->raw("GET", "/v1/me", nullptr).status, 200);
}

// Creates every TEST_P above once for each engine, with engineName supplying the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Engines, AccountEndpoints, kEngines, engineName);

}  // namespace
}  // namespace lumisafe::testing
