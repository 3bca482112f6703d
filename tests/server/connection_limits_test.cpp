// Clients that connect and then say nothing, say it slowly, or say too much, against a real hub.
#include "common/file_descriptor.hpp"
#include "running_hub.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace lumisafe::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A connection to the hub from `source`, an address of the loopback range, so that a test can be
// several clients at once. TLS begins only when asked; the certificate is not checked.
class RawClient {
 public:
  RawClient(int port, const char* source) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    limit(milliseconds(5000));
  }

  bool connected() const { return connected_; }

  bool handshake() {
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), socket_.get());
    return SSL_connect(ssl_.get()) == 1;
  }

  bool send(const std::string& bytes) {
    return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }

  // What the hub sends until it closes the connection, or until `within` passes.
  std::string receive(milliseconds within) {
    limit(within);
    std::string answer;
    char block[4096];
    for (int got; (got = SSL_read(ssl_.get(), block, sizeof block)) > 0;)
      answer.append(block, static_cast<std::size_t>(got));
    return answer;
  }

  // Whether the hub ends the connection within `within` without answering.
  bool closedWithin(milliseconds within) {
    limit(within);
    char byte = 0;
    if (!ssl_) {
      const ssize_t got = ::recv(socket_.get(), &byte, 1, 0);
      return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    const int got = SSL_read(ssl_.get(), &byte, 1);
    return got <= 0 && SSL_get_error(ssl_.get(), got) != SSL_ERROR_WANT_READ;
  }

 private:
  void limit(milliseconds within) {
    const timeval value{static_cast<time_t>(within.count() / 1000),
                        static_cast<suseconds_t>(within.count() % 1000 * 1000)};
    setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
  }

  FileDescriptor socket_;
  bool connected_ = false;
  std::unique_ptr<SSL_CTX, SslContextFree> context_{SSL_CTX_new(TLS_client_method())};
  std::unique_ptr<SSL, SslFree> ssl_;
};

int statusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST(ConnectionLimits, IdleConnectionsBeyondTheThreadsDoNotKeepAnotherClientWaiting) {
  RunningHub hub([](server::HubOptions& options) {
    options.threads = 4;
    options.connections.handshakeMs = 1000;
  });
  const auto c = hub.client(hub.signUp("ida@example.org"));
  // The sign-up's kept-alive connection ends first, so that the request below needs a thread of its own.
  std::this_thread::sleep_for(milliseconds(1500));
  // Three times as many silent connections as threads, from three addresses, each within its share.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<RawClient>(hub.port(), i % 3 == 0   ? "127.0.0.2"
                                                           : i % 3 == 1 ? "127.0.0.3"
                                                                        : "127.0.0.4"));
    ASSERT_TRUE(idle.back()->connected());
  }
  const auto started = steady_clock::now();
  EXPECT_EQ(c->data("GET", "/v1/me").status, 200);
  // Each round of four silent connections holds the threads for the handshake time, one second.
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(8));
}

TEST(ConnectionLimits, OneAddressHoldsOnlyItsShareAndTheRestAreClosedAtOnce) {
  RunningHub hub([](server::HubOptions& options) { options.connections.perAddress = 3; });
  const std::string token = hub.signUp("ada@example.org");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<RawClient>(hub.port(), "127.0.0.2"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(clients[i]->closedWithin(milliseconds(300))) << i;
  for (int i = 3; i < 5; ++i) EXPECT_TRUE(clients[i]->closedWithin(milliseconds(2000))) << i;
  // Another address is served meanwhile.
  EXPECT_EQ(hub.client(token)->data("GET", "/v1/me").status, 200);
  // A connection that ends gives its place back.
  clients[0].reset();
  bool admitted = false;
  for (int attempt = 0; attempt < 20 && !admitted; ++attempt) {
    RawClient again(hub.port(), "127.0.0.2");
    admitted = again.handshake();
    if (!admitted) std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(admitted);
}

TEST(ConnectionLimits, AHeadThatTricklesInOrNeverComesIsCutOff) {
  RunningHub hub([](server::HubOptions& options) { options.connections.headerMs = 1000; });
  RawClient quiet(hub.port(), "127.0.0.2");
  ASSERT_TRUE(quiet.handshake());
  EXPECT_TRUE(quiet.closedWithin(milliseconds(3000)));

  RawClient slow(hub.port(), "127.0.0.2");
  ASSERT_TRUE(slow.handshake());
  ASSERT_TRUE(slow.send("GET /v1/me HTTP/1.1\r\n"));
  const auto started = steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 25 && !closed; ++i)  // five seconds at most
    closed = !slow.send("X-Drip: 1\r\n") || slow.closedWithin(milliseconds(200));
  EXPECT_TRUE(closed);
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ConnectionLimits, TooManyOrTooLargeHeadersAre431) {
  RunningHub hub;
  struct Case {
    const char* what;
    std::size_t count;  // header lines, "Connection: close" among them
    std::size_t valueSize;
    int status;
  } cases[] = {
      {"100 headers", 100, 10, 401},
      {"101 headers", 101, 10, 431},
      {"under 64 KiB of headers", 9, 7300, 401},
      {"just over 64 KiB of headers", 10, 7300, 431},
      {"300,000 headers", 300'000, 10, 431},
  };
  for (const Case& k : cases) {
    std::string request = "GET /v1/me HTTP/1.1\r\nConnection: close\r\n";
    for (std::size_t i = 1; i < k.count; ++i)
      request += "X-Fill-" + std::to_string(i) + ": " + std::string(k.valueSize, 'v') + "\r\n";
    request += "\r\n";
    RawClient client(hub.port(), "127.0.0.2");
    ASSERT_TRUE(client.handshake()) << k.what;
    client.send(request);  // the hub may stop reading partway and answer
    const std::string answer = client.receive(milliseconds(5000));
    EXPECT_EQ(statusOf(answer), k.status) << k.what << "\n" << answer.substr(0, 200);
    if (k.status == 431) {
      EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(hub.client(hub.signUp("hanna@example.org"))->data("GET", "/v1/me").status, 200);
}

// The loopback address 127.0.0.`n`, so that many connections stay within each address's share.
std::string loopback(int n) {
  return "127.0.0." + std::to_string(n);
}

TEST(ConnectionLimits, ManyIdleTlsConnectionsDoNotDelayAnotherClient) {
  RunningHub hub;
  const auto c = hub.client(hub.signUp("iris@example.org"));
  // Forty signed-in-less connections past their handshake, eight from each of five addresses, say nothing.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawClient>(hub.port(), loopback(2 + i / 8).c_str()));
    ASSERT_TRUE(idle.back()->connected() && idle.back()->handshake()) << i;
  }
  for (int round = 0; round < 3; ++round) {
    const auto started = steady_clock::now();
    EXPECT_EQ(hub.client(c->token())->data("GET", "/v1/me").status, 200);
    EXPECT_LT(steady_clock::now() - started, milliseconds(1000)) << round;
  }
  // They were held, not refused: each is still open within the header time.
  for (const auto& client : idle) EXPECT_FALSE(client->closedWithin(milliseconds(1)));
}

TEST(ConnectionLimits, SlowHeadsAreCutAtTheHeaderDeadlineWhileOthersAreServed) {
  RunningHub hub([](server::HubOptions& options) { options.connections.headerMs = 1500; });
  const auto c = hub.client(hub.signUp("sofia@example.org"));
  // A hundred clients that begin a request and then add a header line now and then, never ending it.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawClient>(hub.port(), loopback(2 + i / 8).c_str()));
    ASSERT_TRUE(slow.back()->connected() && slow.back()->handshake()) << i;
    ASSERT_TRUE(slow.back()->send("GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << i;
  }
  const auto started = steady_clock::now();
  for (int round = 0; round < 4; ++round) {  // over about a second, within the header time
    for (const auto& client : slow) client->send("X-Drip: 1\r\n");
    const auto asked = steady_clock::now();
    EXPECT_EQ(hub.client(c->token())->data("GET", "/v1/me").status, 200);
    EXPECT_LT(steady_clock::now() - asked, milliseconds(1000)) << round;
    std::this_thread::sleep_for(milliseconds(250));
  }
  // Past the header time every one of them has been closed without an answer.
  std::this_thread::sleep_until(started + milliseconds(2500));
  int closed = 0;
  for (const auto& client : slow) closed += client->closedWithin(milliseconds(500)) ? 1 : 0;
  EXPECT_EQ(closed, 100);
  EXPECT_EQ(hub.client(c->token())->data("GET", "/v1/me").status, 200);
}

TEST(ConnectionLimits, ARequestLineTooLongIs414) {
  RunningHub hub;
  struct Case {
    std::size_t pathSize;
    int status;
  } cases[] = {{8000, 401}, {9000, 414}, {200'000, 414}};
  for (const Case& k : cases) {
    RawClient client(hub.port(), "127.0.0.2");
    ASSERT_TRUE(client.handshake()) << k.pathSize;
    client.send("GET /v1/me?" + std::string(k.pathSize, 'p') + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string answer = client.receive(milliseconds(5000));
    EXPECT_EQ(statusOf(answer), k.status) << k.pathSize << "\n" << answer.substr(0, 200);
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer.substr(0, 200);
  }
}

TEST(ConnectionLimits, KeptAliveConnectionsServeRequestsOneAfterAnotherAndPipelined) {
  RunningHub hub;
  const std::string token = hub.signUp("kim@example.org");
  RawClient client(hub.port(), "127.0.0.2");
  ASSERT_TRUE(client.handshake());
  const std::string ask = "GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
  // Two requests in one write (the second a HEAD, answered without its body), then a third that ends the
  // connection.
  ASSERT_TRUE(client.send(ask + "\r\n" + "HEAD" + ask.substr(3) + "\r\n"));
  ASSERT_TRUE(client.send(ask + "Connection: close\r\n\r\n"));
  const std::string answers = client.receive(milliseconds(5000));
  const auto count = [&answers](const std::string& text) {
    std::size_t found = 0;
    for (std::size_t at = answers.find(text); at != std::string::npos && found < 10; at = answers.find(text, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count("HTTP/1.1 200"), 3u) << answers;
  EXPECT_EQ(count("kim@example.org"), 2u) << answers;
}

TEST(ConnectionLimits, AClientThatAsksBeforeSendingItsBodyIsToldToGoOn) {
  RunningHub hub;
  const std::string token = hub.signUp("ella@example.org");
  const std::string bytes = sampleBytes(100, 90), sha = sha256Of(bytes);
  RawClient client(hub.port(), "127.0.0.2");
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(client.send("PUT /v1/photos/" + sha + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          token + "\r\nX-Total: 100\r\nX-Offset: 0\r\nX-Name: a%2Ejpg\r\nContent-Length: 100" +
                          "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(client.receive(milliseconds(500)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send(bytes));
  EXPECT_EQ(statusOf(client.receive(milliseconds(5000))), 201);
}

}  // namespace
}  // namespace lumisafe::testing
