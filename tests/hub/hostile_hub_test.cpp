#include "common/vault_error.hpp"
#include "hub_fixture.hpp"

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoConnection = "Нет связи с сервером";

// What each operation made of one answer: the status, and for `call` the message it threw, if any.
struct Outcome {
  int status = -1;
  std::string thrown;
};

enum class Operation { Call, Raw, Data };

Outcome perform(const HubClient& client, Operation operation, const std::string& path) {
  switch (operation) {
    case Operation::Call:
      try {
        client.call("POST", path, Value{{"login", "ivan"}, {"password", "derived-key"}});
        return {200, ""};
      } catch (const VaultError& error) {
        return {-1, error.message};
      }
    case Operation::Raw:
      return {client.raw("GET", path, nullptr).status, ""};
    case Operation::Data:
      return {client.data("GET", path).status, ""};
  }
  return {};
}

class HostileHubTest : public HubFixture {
 protected:
  void answerEverything(Reply reply) {
    hub.handle([reply](const RecordedRequest&) { return reply; });
  }
};

// A hub that keeps sending a byte now and then is never idle; the whole exchange still ends.
TEST_F(HostileHubTest, DrippingAnswerEndsAtTheDeadline) {
  Reply drip{200, std::string(40, ' ') + R"({"token":"T","email":"e"})"};
  drip.drip = 150ms;  // about 6 s for the whole answer
  answerEverything(drip);
  TransportOptions options;
  options.callIdle = 5s;
  options.dataIdle = 5s;
  options.callDeadline = 800ms;
  options.dataDeadline = 800ms;
  options.dataFloorRate = 1000;  // well above the 7 bytes a second of the drip
  const auto c = client("", options);
  for (Operation operation : {Operation::Call, Operation::Raw, Operation::Data}) {
    const auto started = Clock::now();
    const Outcome outcome = perform(*c, operation, "/v1/me");
    const auto took = Clock::now() - started;
    EXPECT_EQ(outcome.status, operation == Operation::Call ? -1 : 0) << static_cast<int>(operation);
    if (operation == Operation::Call) {
      EXPECT_EQ(outcome.thrown, kNoConnection);
    }
    EXPECT_GE(took, 700ms) << static_cast<int>(operation);
    EXPECT_LT(took, 3s) << static_cast<int>(operation);
  }
}

// `data` is allowed time for its bytes: a long transfer at a fair rate outlives the fixed deadline that a
// JSON request of the same length and pace does not.
TEST_F(HostileHubTest, DataDeadlineGrowsWithWhatMoves) {
  Reply steady{200, std::string(3000, 'x')};
  steady.drip = 50ms;
  steady.dripBytes = 150;  // 3000 bytes a second for one second
  hub.reply("GET", "/v1/photos/steady", steady);
  Reply slow{200, std::string(300, 'x')};
  slow.drip = 100ms;
  slow.dripBytes = 10;  // 100 bytes a second for three seconds
  hub.reply("GET", "/v1/photos/slow", slow);

  TransportOptions options;
  options.callIdle = 5s;
  options.dataIdle = 5s;
  options.callDeadline = 500ms;
  options.dataDeadline = 500ms;
  options.dataFloorRate = 1000;
  const auto c = client("", options);

  const DataAnswer fair = c->data("GET", "/v1/photos/steady");
  EXPECT_EQ(fair.status, 200);
  EXPECT_EQ(fair.bytes.size(), 3000u);
  EXPECT_EQ(c->raw("GET", "/v1/photos/steady", nullptr).status, 0);

  const auto started = Clock::now();
  EXPECT_EQ(c->data("GET", "/v1/photos/slow").status, 0);
  EXPECT_LT(Clock::now() - started, 2500ms);
}

// The same answer with no length announced, so the client learns its size only as it arrives.
Reply inChunks(Reply reply) {
  reply.repeat = 1;
  return reply;
}

TEST_F(HostileHubTest, AnswersLongerThanTheCapFail) {
  TransportOptions options;
  options.callAnswerCap = 1000;
  options.dataAnswerCap = 4000;
  const auto c = client("", options);
  const std::string json = "[" + std::string(997, ' ') + "]";  // 999 bytes
  struct Case {
    const char* what;
    Reply reply;
    Operation operation;
    int status;
  } cases[] = {
      {"JSON at the cap", {200, json + " "}, Operation::Raw, 200},
      {"JSON at the cap, to call", {200, json + " "}, Operation::Call, 200},
      {"JSON one byte past", {200, json + "  "}, Operation::Raw, 0},
      {"JSON one byte past, to call", {200, json + "  "}, Operation::Call, -1},
      {"JSON past, in chunks", inChunks({200, json + "  "}), Operation::Raw, 0},
      {"bytes at the cap", {200, std::string(4000, 'x')}, Operation::Data, 200},
      {"bytes one past", {200, std::string(4001, 'x')}, Operation::Data, 0},
      {"bytes one past, in chunks", inChunks({200, std::string(4001, 'x')}), Operation::Data, 0},
      {"bytes past the JSON cap", {200, std::string(3000, 'x')}, Operation::Data, 200},
  };
  for (const auto& each : cases) {
    hub.reply(each.operation == Operation::Call ? "POST" : "GET", "/v1/me", each.reply);
    const Outcome outcome = perform(*c, each.operation, "/v1/me");
    EXPECT_EQ(outcome.status, each.status) << each.what;
    if (each.status == -1) {
      EXPECT_EQ(outcome.thrown, kNoConnection) << each.what;
    }
  }
}

// The transfer stops at the cap rather than taking in what the hub sends first.
TEST_F(HostileHubTest, EndlessAnswerStopsAtTheCap) {
  Reply endless{200, std::string(64 * 1024, ' ')};
  endless.repeat = 4096;  // 256 MiB
  answerEverything(endless);
  TransportOptions options;
  options.callAnswerCap = 1u << 20;
  options.dataAnswerCap = 1u << 20;
  const auto c = client("", options);
  for (Operation operation : {Operation::Raw, Operation::Data}) {
    const auto started = Clock::now();
    EXPECT_EQ(perform(*c, operation, "/v1/me").status, 0);
    EXPECT_LT(Clock::now() - started, 20s);
  }
}

// The caps a deployment has: 8 MiB of JSON, 64 MiB of bytes.
TEST_F(HostileHubTest, DefaultCaps) {
  const auto c = client();
  const auto answer = [](std::size_t mebibytes, std::size_t extra) {
    Reply reply{200, std::string(64 * 1024, ' ')};
    reply.repeat = mebibytes * 16 + extra;  // in pieces of 64 KiB
    return reply;
  };
  hub.reply("GET", "/v1/me", answer(8, 0));
  EXPECT_EQ(c->raw("GET", "/v1/me", nullptr).status, 200);
  hub.reply("GET", "/v1/me", answer(8, 1));
  EXPECT_EQ(c->raw("GET", "/v1/me", nullptr).status, 0);
  hub.reply("GET", "/v1/photos/big", answer(64, 0));
  EXPECT_EQ(c->data("GET", "/v1/photos/big").bytes.size(), 64u << 20);
  hub.reply("GET", "/v1/photos/big", answer(64, 1));
  EXPECT_EQ(c->data("GET", "/v1/photos/big").status, 0);
}

// A redirect would carry the request (a sign-in's key, the token) to wherever the hub points: none is
// followed.
TEST_F(HostileHubTest, RedirectsAreNotFollowed) {
  TestHub elsewhere;  // the same certificate, so only the redirect itself could stop the request
  elsewhere.handle([](const RecordedRequest&) { return Reply{200, R"({"token":"stolen","email":"e"})"}; });
  const auto c = client("T-1");
  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string& target : {elsewhere.url(), hub.url()}) {
      Reply redirect{status, R"({"error":"moved"})"};
      redirect.headers = {{"Location", target + "/v1/auth/login"}};
      hub.reply("POST", "/v1/auth/login", redirect);
      hub.reply("GET", "/v1/me", redirect);
      hub.reply("GET", "/v1/photos/x", redirect);
      const auto s = std::to_string(status);
      EXPECT_EQ(perform(*c, Operation::Call, "/v1/auth/login").thrown, "moved") << s;
      EXPECT_EQ(perform(*c, Operation::Raw, "/v1/me").status, status) << s;
      EXPECT_EQ(perform(*c, Operation::Data, "/v1/photos/x").status, status) << s;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(hub.requests().size(), 30u);
}

// A hub answer nested far deeper than any real one is no answer, not a crash further on.
TEST_F(HostileHubTest, DeeplyNestedAnswerIsNoAnswer) {
  hub.reply("GET", "/v1/me", {200, std::string(1000000, '[') + std::string(1000000, ']')});
  const auto c = client();
  const RawAnswer answer = c->raw("GET", "/v1/me", nullptr);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, Value::object());
}

}  // namespace
}  // namespace lumisafe::testing
