/*
 * Checks that the ways a connection can fail all look alike to the caller: a refused port, a URL
 * that can't be parsed, a stalled answer and a dropped one. Each such test sets up its failure and
 * hands a client to expectTransportFailure, which tries call, raw and data in turn. One more test
 * makes sure that a merely slow answer is not taken for a failure.
 */
#include "common/vault_error.hpp"
#include "hub_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;

// A loopback port with nothing listening on it.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which asks the system to choose a free one; getsockname
  // then reads back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Closing frees the port, so connecting to it is refused as long as no other program takes it in
  // the meantime.
  close(fd);
  return ntohs(address.sin_port);
}

// Every transport failure looks the same to each operation: `call` throws the one message,
// `raw` answers 0 with it, `data` answers 0 and no bytes.
void expectTransportFailure(const HubClient& client) {
  try {
    client.call("POST", "/v1/auth/login", Value::object());
    // Reached only if call returned normally; without it a missing exception would go unnoticed.
    ADD_FAILURE() << "call did not throw";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.message, "Нет связи с сервером");
  }
  RawAnswer raw = client.raw("GET", "/v1/me", nullptr);
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.body, (Value{{"error", "Нет связи с сервером"}}));
  DataAnswer data = client.data("GET", "/v1/photos/x");
  EXPECT_EQ(data.status, 0);
  EXPECT_TRUE(data.bytes.empty());
}

class TransportFailureTest : public HubFixture {
 protected:
  // The reply is captured by value because the handler is used long after this function has
  // returned.
  void answerEverything(Reply reply) {
    hub.handle([reply](const RecordedRequest&) { return reply; });
  }
};

TEST_F(TransportFailureTest, ConnectionRefused) {
  HubClient c("https://127.0.0.1:" + std::to_string(closedPort()), "");
  expectTransportFailure(c);
}

TEST_F(TransportFailureTest, UnparsableUrl) {
  HubClient c("not a url", "");
  expectTransportFailure(c);
}

TEST_F(TransportFailureTest, StalledAnswerEndsAfterTheIdleLimit) {
  Reply stall{200, "{}"};
  stall.stall = true;
  answerEverything(stall);
  TransportOptions quick;
  // Both limits are shortened because the helper goes through JSON operations as well as data; one
  // left at its default would break the time bound below.
  quick.callIdle = 1s;
  quick.dataIdle = 1s;
  const auto started = std::chrono::steady_clock::now();
  expectTransportFailure(*client("", quick));
  // Three exchanges of about a second each; far from the default 30 s and 120 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // One request for each of the three operations: a stalled request is not sent again.
  EXPECT_EQ(hub.requests().size(), 3u);
}

TEST_F(TransportFailureTest, SlowButMovingAnswerIsNotIdle) {
  Reply slow{200, R"({"ok":true})"};
  // The pause of 300 ms is shorter than the idle limit of 1 s, so the answer must arrive complete.
  slow.delay = 300ms;
  answerEverything(slow);
  TransportOptions quick;
  quick.callIdle = 1s;
  EXPECT_EQ(client("", quick)->call("GET", "/v1/me", std::nullopt), (Value{{"ok", true}}));
}

TEST_F(TransportFailureTest, DroppedConnection) {
  // The scripted status is 200, yet the caller must see 0 and no bytes: part of an answer is not
  // passed on as if it were whole.
  Reply drop{200, std::string(1000, 'x')};
  drop.drop = true;
  answerEverything(drop);
  expectTransportFailure(*client());
}

}  // namespace
}  // namespace lumisafe::testing
