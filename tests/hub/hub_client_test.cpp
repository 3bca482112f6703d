/*
 * Runs the request operations of HubClient against a test hub and checks both sides: what the
 * caller gets back and what the hub recorded. A test scripts answers with reply or handle, makes a
 * client, sends requests, then reads hub.requests(). The recorded requests are compared by index,
 * in sending order, so adding or moving a call shifts the numbers below it. A failed call throws,
 * raw returns a status with JSON, and data returns a status with plain bytes.
 */
#include "common/vault_error.hpp"
#include "hub/hub_client.hpp"
#include "hub_fixture.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace lumisafe::testing {
namespace {

using ::testing::HasSubstr;

class HubClientTest : public HubFixture {};

// Turns a VaultError into its text so that a refusal can be compared in one line. Other exception
// types pass through and fail the test. The marker text keeps success apart from an error whose
// message is empty.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const VaultError& error) {
    return error.message;
  }
  return "(no error)";
}

TEST_F(HubClientTest, AuthorizationOnlyWithATokenReadPerRequest) {
  hub.reply("GET", "/v1/me", {200, "{}"});
  auto c = client();
  c->call("GET", "/v1/me", std::nullopt);
  // The token is set after the client has already sent a request. Requests 1 and 2 carry it, which
  // shows that it is read for each request and not fixed when the client is built.
  c->setToken("t0k-1");
  c->raw("GET", "/v1/me", nullptr);
  c->data("GET", "/v1/me");
  // An empty token must remove the header altogether, not send "Bearer" with nothing after it.
  c->setToken("");
  c->data("GET", "/v1/me");
  auto requests = hub.requests();
  // ASSERT stops the test on a wrong count, since the indexing below would otherwise read past the
  // end of the vector.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].has("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer t0k-1");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer t0k-1");
  EXPECT_FALSE(requests[3].has("Authorization"));
}

TEST_F(HubClientTest, CallSendsCompactJsonOnlyWithABody) {
  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"abc","n":1.5})"});
  auto c = client();
  const Value answer = c->call("POST", "/v1/auth/login", Value{{"login", "a"}, {"n", 1}});
  EXPECT_EQ(answer, (Value{{"token", "abc"}, {"n", 1.5}}));
  c->call("POST", "/v1/auth/login", std::nullopt);
  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The text is compared exactly: no spaces between tokens, and the integer is written as 1, not
  // 1.0.
  EXPECT_EQ(requests[0].body, R"({"login":"a","n":1})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Without a body there must be no Content-Type either, so nullopt is not the same as sending an
  // empty object.
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].has("Content-Type"));
}

TEST_F(HubClientTest, CallMapsEveryStatusAsTheTableSays) {
  // The hub's own "error" text is shown for 403 on login and for 502, but only when it is a
  // string: the number 7 or a body that is not JSON falls back to the status number. For 401, 409,
  // 429 and a 403 on register the fixed message wins over the hub's text.
  struct Case {
    int status;
    const char* path;
    const char* body;
    const char* message;  // empty: success
  } cases[] = {
      {200, "/v1/auth/login", "", ""},
      {200, "/v1/auth/login", "[1,2]", ""},
      {204, "/v1/auth/login", "", ""},
      {401, "/v1/auth/login", R"({"error":"x"})", "Неверный логин или пароль"},
      {401, "/v1/auth/register", "{}", "Код не подошёл или устарел"},
      {401, "/v1/photos", "{}", "Нужно войти заново"},
      {403, "/v1/auth/register", R"({"error":"x"})", "Неверный ключ регистрации"},
      {403, "/v1/auth/login", R"({"error":"Вход закрыт"})", "Вход закрыт"},
      {403, "/v1/auth/login", "not json", "Сервер ответил 403"},
      {409, "/v1/auth/register", R"({"error":"x"})", "Такой логин уже занят"},
      {429, "/v1/auth/login", R"({"error":"x"})", "Слишком много попыток, подождите несколько минут"},
      {500, "/v1/auth/login", R"({"error":7})", "Сервер ответил 500"},
      {502, "/v1/auth/login", R"({"error":"Хаб на обслуживании"})", "Хаб на обслуживании"},
  };
  auto c = client();
  for (const auto& k : cases) {
    // Several rows share one path, so the newest scripted answer has to replace the one from the
    // previous round.
    hub.reply("POST", k.path, {k.status, k.body});
    std::string got = messageOf([&] {
      // These checks run only when call returns. An empty body, the array [1,2] and a 204 must all
      // come back as an empty object; for failing rows call throws first and the message is
      // compared instead.
      const Value answer = c->call("POST", k.path, Value::object());
      EXPECT_TRUE(answer.is_object());
      EXPECT_TRUE(answer.empty());
    });
    // Reads the first character of the expected message: for "" it is the terminating zero, so the
    // row expects the success marker of messageOf.
    EXPECT_EQ(got, *k.message ? k.message : "(no error)") << k.status << " " << k.path << " " << k.body;
  }
}

TEST_F(HubClientTest, CallWithAnUnencodableBodyThrowsTheEncoderErrorAndSendsNothing) {
  auto c = client();
  // The byte 0xFF can't occur in UTF-8, so the JSON encoder throws before a request exists. The
  // exception keeps its own type and is not turned into a VaultError.
  EXPECT_THROW(c->call("POST", "/v1/auth/login", Value{{"login", std::string("\xff")}}), Value::type_error);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HubClientTest, RawBodiesAndAnswers) {
  hub.reply("POST", "/v1/photos/q", {200, R"({"items":[1,2.5,true,null]})"});
  // A body that is not JSON must not hide the status: raw still gives 500, with an empty object as
  // the body.
  hub.reply("GET", "/v1/me", {500, "<html>oops"});
  hub.reply("GET", "/v1/photos", {200, "[{\"sha\":\"a\"}]"});
  hub.reply("GET", "/v1/logout", {200, "42"});
  auto c = client("tok");

  RawAnswer a = c->raw("POST", "/v1/photos/q", Value{{"k", 1}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, parseJson(R"({"items":[1,2.5,true,null]})").value());
  // Comparing JSON values treats 1 and 1.0 as equal, so the check above would miss an integer that
  // had become a float.
  EXPECT_TRUE(a.body["items"][0].is_number_integer());
  EXPECT_EQ(c->raw("GET", "/v1/me", nullptr).status, 500);
  EXPECT_EQ(c->raw("GET", "/v1/me", nullptr).body, Value::object());
  EXPECT_EQ(c->raw("GET", "/v1/photos", nullptr).body, parseJson("[{\"sha\":\"a\"}]").value());
  EXPECT_EQ(c->raw("GET", "/v1/logout", nullptr).body, Value::object());  // a bare number is not an answer
  // Unlike call, raw does not throw on a body it can't use. A bare scalar and a string that is not
  // UTF-8 are both sent as an empty body, still labelled as JSON; the loop over 5 and 6 below
  // checks these two.
  c->raw("POST", "/v1/photos/q", Value("scalar"));
  c->raw("POST", "/v1/photos/q", Value{{"bad", std::string("\xfe")}});

  auto r = hub.requests();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].body, R"({"k":1})");
  EXPECT_EQ(r[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(r[1].has("Content-Type"));
  EXPECT_EQ(r[1].body, "");
  for (int i : {5, 6}) {
    EXPECT_EQ(r[i].header("Content-Type"), "application/json");
    EXPECT_EQ(r[i].body, "");
  }
}

TEST_F(HubClientTest, RawRefusesWithoutSendingAnything) {
  auto c = client("tok");
  // The hub never gives this answer: raw makes it locally, as the empty request list at the end
  // shows.
  const Value notAllowed = {{"error", "not allowed"}};
  // The rows cover a path outside the allowed prefixes, dot segments both plain and
  // percent-encoded, characters that don't belong in a path, and a method that carries a whole
  // request line of its own.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/v1/auth/login"},
           {"POST", "/v1/photos/../auth/register"},
           {"POST", "/v1/photos/%2e%2e/auth/register"},
           {"GET", "/v1/photos/x y"},
           {"GET", "/v1/photos#x"},
           {"GET", "/v1/photos\r\nX-Injected: 1"},
           {"GET /v1/auth/login HTTP/1.1\r\nX:", "/v1/photos"},
       }) {
    RawAnswer answer = c->raw(method, path, Value{{"x", 1}});
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(answer.body, notAllowed) << path;
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HubClientTest, DataSendsBytesAndHeadersAsGiven) {
  // The explicit length is needed because the first byte is zero and a plain C string would end
  // there. Nine bytes run up to "tai", which is the Content-Length expected below.
  const std::string binary("\x00\x01\xff\r\n\x00tail", 9);
  hub.reply("PUT", "/v1/photos/abc", {201, binary, "application/octet-stream"});
  auto c = client("tok");
  DataAnswer answer = c->data("PUT", "/v1/photos/abc", {{"Content-Type", "image/jpeg"}, {"X-Offset", "0"}}, binary);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.bytes, binary);
  c->data("PUT", "/v1/photos/abc", {}, binary);
  // A header given by the caller replaces the one made from the token, whatever its letter case.
  // The count of 1 below makes sure that the two are not sent side by side.
  c->data("GET", "/v1/photos/abc", {{"authorization", "Bearer other"}});

  auto r = hub.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].body, binary);
  EXPECT_EQ(r[0].header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r[0].header("X-Offset"), "0");
  EXPECT_FALSE(r[1].has("Content-Type"));
  // An Expect header would make the client wait for an interim answer before sending the body.
  EXPECT_FALSE(r[1].has("Expect"));
  EXPECT_EQ(r[1].header("Content-Length"), "9");
  EXPECT_EQ(r[2].header("Authorization"), "Bearer other");
  EXPECT_EQ(r[2].headers.count("Authorization"), 1u);
}

TEST_F(HubClientTest, NoHeaderLineBreaksReachTheWire) {
  auto c = client("tok");
  // Line breaks, a space in a name and a zero byte each make data give up with status 0. The whole
  // request is dropped; the header is not cleaned up and sent.
  for (const HeaderMap& headers : std::vector<HeaderMap>{{{"X-Device", "pc\r\nX-Evil: 1"}},
                                                         {{"X-Name", "a\nb"}},
                                                         {{"X-Bad Name", "v"}},
                                                         {{"X-Nul", std::string("a\0b", 3)}}}) {
    EXPECT_EQ(c->data("PUT", "/v1/photos/abc", headers, "x").status, 0);
  }
  // The token ends up in a header too, so a line break in it has to stop the request in the same
  // way. From call this looks like a lost connection.
  c->setToken("tok\r\nX-Evil: 1");
  EXPECT_EQ(messageOf([&] { c->call("GET", "/v1/me", std::nullopt); }), "Нет связи с сервером");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HubClientTest, UrlIsBaseAndPathJoinedAsText) {
  // Built by hand because the fixture's client has no trailing slash in its base URL. Joining "/"
  // and "/v1/me" as text gives "//v1/me", with no slash merged.
  auto slash = std::make_shared<HubClient>(hub.url() + "/", testCertificates().selfSigned.leafFingerprint);
  slash->data("GET", "/v1/me");
  auto c = client();
  // Dot segments and escapes such as %2F must reach the hub as written; a URL library that tidies
  // paths would send "/v1/photos/b" here.
  c->data("GET", "/v1/photos/a/../b");
  c->data("GET", "/v1/photos?limit=2&cursor=x%2Fy");
  auto r = hub.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target, "//v1/me");
  EXPECT_EQ(r[1].target, "/v1/photos/a/../b");
  EXPECT_EQ(r[2].target, "/v1/photos?limit=2&cursor=x%2Fy");
}

TEST_F(HubClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  // The echo makes each answer unique: the body 3-7 comes back as "3-7|/v1/photos/3-7", so an
  // answer handed to the wrong thread is noticed.
  hub.handle([](const RecordedRequest& request) { return Reply{200, request.body + "|" + request.target}; });
  auto c = client("tok");
  std::vector<std::thread> threads;
  std::atomic<int> right = 0;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run. The client and the
    // atomic counter are shared by reference and live until after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string body = std::to_string(t) + "-" + std::to_string(i);
        DataAnswer answer = c->data("PUT", "/v1/photos/" + body, {}, body);
        if (answer.status == 200 && answer.bytes == body + "|/v1/photos/" + body) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Six threads with ten requests each.
  EXPECT_EQ(right, 60);
}

}  // namespace
}  // namespace lumisafe::testing
