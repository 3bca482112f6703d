// Requests no Lumisafe client would send, written as they stand to the real hub over TLS.
#include "common/file_descriptor.hpp"
#include "end_to_end_fixture.hpp"
#include "hub/hub_client.hpp"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumisafe::testing {
namespace {

// The four deleters let unique_ptr release the OpenSSL objects on each of the early returns in
// exchange().
struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
// i2d_X509 takes its buffer from OpenSSL's allocator, so it has to go back through OPENSSL_free,
// not delete.
struct OpenSslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

// json keeps its default value when the reply has no end of headers or its body doesn't parse; raw
// holds the bytes as they came, for the failure messages.
struct Answer {
  int status = 0;  // 0: no answer
  Value json;
  std::string raw;
};

// Writes `request` over TLS to the hub on `port` once its certificate matches `pin`; with `endSending`,
// then closes the sending side, as a client that gives up halfway would. Returns what the hub answers
// before it closes the connection, within ten seconds.
Answer exchange(int port, const std::string& pin, const std::string& request, bool endSending) {
  Answer answer;
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit holds for each blocking receive or send, and is set before connecting so that the
  // handshake is bounded too. A hub that stays silent then fails the case instead of hanging the
  // test.
  const timeval limit{10, 0};
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return answer;

  // A new client context doesn't verify the peer unless told to, so the handshake accepts any
  // certificate; the comparison with the pin below is what ties the connection to this hub.
  std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_client_method()));
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
  SSL_set_fd(ssl.get(), socket.get());
  if (SSL_connect(ssl.get()) != 1) return answer;
  std::unique_ptr<X509, X509Free> certificate(SSL_get1_peer_certificate(ssl.get()));
  unsigned char* encoded = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself and returns its length. A missing
  // certificate or a failed encoding gives no positive length and ends in the check below.
  const int length = certificate ? i2d_X509(certificate.get(), &encoded) : -1;
  const std::unique_ptr<unsigned char, OpenSslFree> der(encoded);
  // The pin is the SHA-256 of the certificate's DER encoding, in the text form sha256() returns.
  // On a mismatch the function returns before any of the request is sent.
  if (length <= 0 || sha256(std::string_view(reinterpret_cast<const char*>(der.get()),
                                             static_cast<std::size_t>(length))) != pin)
    return answer;

  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) !=
      static_cast<int>(request.size()))
    return answer;
  // The first SSL_shutdown call only sends close_notify and doesn't wait for the hub's own, so the
  // answer can still be read afterwards.
  if (endSending) SSL_shutdown(ssl.get());
  char block[4096];
  // Reads until the hub closes, an error occurs or the time limit passes. The requests ask for
  // "Connection: close", without which the loop would sit out the limit after a complete answer.
  for (int got; (got = SSL_read(ssl.get(), block, sizeof block)) > 0;)
    answer.raw.append(block, static_cast<std::size_t>(got));

  // "HTTP/1.1 " is nine characters long, so the three status digits are at 9 to 11 and the reply
  // needs at least 12 bytes.
  if (answer.raw.starts_with("HTTP/1.1 ") && answer.raw.size() >= 12)
    answer.status = std::stoi(answer.raw.substr(9, 3));
  const auto body = answer.raw.find("\r\n\r\n");
  if (body != std::string::npos) answer.json = parseJson(answer.raw.substr(body + 4)).value_or(Value());
  return answer;
}

// Each bad request goes over a raw connection of its own, while a signed-in HubClient asks between
// the cases whether the hub still serves. The end of the test looks for traces in the account and
// in the hub's folders.
TEST_F(EndToEndTest, BadRequestsGetClearRefusalsAndStoreNothing) {
  const Value config = parseJson(readFile(hub->hubJson())).value_or(Value());
  const std::string url = config.value("url", ""), pin = config.value("fingerprint", "");
  // The port is what follows the last colon, so the one after the scheme doesn't matter: a url
  // ending in ":8443" gives 8443.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  HubClient client(url, pin);
  client.setToken(client.registerAccount("vera@example.org", "пароль", invite(), "тест").token);
  const std::string auth = "Authorization: Bearer " + client.token();

  std::string bytes(1000, '\0');
  // The values run 3, 10, 17 and so on, wrapping at 256. As 7 and 256 share no factor, the first
  // 256 bytes already hold each byte value once, zero and line breaks included.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  const std::string sha = sha256(bytes);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string chunk = "/v1/photos/" + sha;
  const std::string huge(5u << 20, 'x');  // more than the largest chunk the client sends

  // The rows for the 1000-byte chunk start from a valid upload at offset 0 and bend one part of
  // it, such as X-Total: 999, so that the status can be put down to that part. endSending is set
  // only where 600 of 1000 announced bytes are sent: it tells the hub that the other 400 won't
  // come.
  struct Case {
    const char* what;
    std::string head;  // request line and headers; Content-Length is added unless given
    std::string body;
    int status;
    bool endSending = false;
  } cases[] = {
      // Bodies that are not the JSON asked for.
      {"JSON cut short", "POST /v1/auth/login HTTP/1.1", R"({"login":"vera@example.org","password":)", 400},
      {"not JSON at all", "POST /v1/auth/register HTTP/1.1", "{not json", 400},
      {"JSON but not an object", "POST /v1/auth/register HTTP/1.1", "[1,2,3]", 400},
      {"JSON with broken UTF-8", "POST /v1/auth/login HTTP/1.1",
       "{\"login\":\"\xC3\x28\",\"password\":\"x\"}", 400},
      // Bodies larger than any the hub takes.
      {"huge login", "POST /v1/auth/login HTTP/1.1", "{\"login\":\"" + huge + "\"}", 413},
      {"huge chunk",
       "PUT /v1/photos/" + sha256(huge) + " HTTP/1.1\r\n" + auth +
           "\r\nX-Total: " + std::to_string(huge.size()) + "\r\nX-Offset: 0",
       huge, 413},
      // Hashes in paths that are no content hash.
      {"upper-case hash", "GET /v1/photos/" + upper + "/upload HTTP/1.1\r\n" + auth, "", 400},
      {"hash one digit short",
       "PUT /v1/photos/" + sha.substr(1) + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 0", bytes,
       400},
      {"hash one digit long", "GET /v1/photos/" + sha + "0 HTTP/1.1\r\n" + auth, "", 400},
      {"hash not hex", "DELETE /v1/photos/" + std::string(64, 'g') + " HTTP/1.1\r\n" + auth, "", 400},
      {"path climbing out", "GET /v1/photos/../../hub.db HTTP/1.1\r\n" + auth, "", 404},
      {"escaped path climbing out", "GET /v1/photos/..%2F..%2Fhub.db HTTP/1.1\r\n" + auth, "", 404},
      {"escaped dots", "PUT /v1/photos/%2E%2E HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 0",
       bytes, 400},
      // Chunks whose headers do not tell the truth about their body.
      {"offset beyond the total",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 1001", bytes.substr(0, 1),
       400},
      {"negative offset", "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: -1000",
       bytes, 400},
      {"negative total", "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: -1000\r\nX-Offset: 0", bytes,
       400},
      {"body beyond the total", "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 999\r\nX-Offset: 0",
       bytes, 400},
      {"offset ahead of what the hub holds",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 500", bytes.substr(500),
       409},
      {"length zero, bytes behind it",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 0\r\nContent-Length: 0",
       bytes, 400},
      {"length beyond 64 bits",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth +
           "\r\nX-Total: 1000\r\nX-Offset: 0\r\nContent-Length: 99999999999999999999999",
       bytes, 400},
      {"two lengths",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth +
           "\r\nX-Total: 1000\r\nX-Offset: 0\r\nContent-Length: 600\r\nContent-Length: 1000",
       bytes, 400},
      {"length not a number",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 0\r\nContent-Length: 1e3",
       bytes, 400},
      {"length longer than the body",
       "PUT " + chunk + " HTTP/1.1\r\n" + auth + "\r\nX-Total: 1000\r\nX-Offset: 0\r\nContent-Length: 1000",
       bytes.substr(0, 600), 400, true},
      // The whole file in one chunk, but not the content its hash names.
      {"content not matching its hash",
       "PUT /v1/photos/" + sha256("something else") + " HTTP/1.1\r\n" + auth +
           "\r\nX-Total: 1000\r\nX-Offset: 0",
       bytes, 422},
  };
  for (const Case& k : cases) {
    std::string request = k.head + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A row with its own Content-Length keeps it alone; adding the right one would turn "length
    // not a number" into another case of two lengths.
    if (k.head.find("Content-Length:") == std::string::npos)
      request += "Content-Length: " + std::to_string(k.body.size()) + "\r\n";
    const Answer answer = exchange(port, pin, request + "\r\n" + k.body, k.endSending);
    EXPECT_EQ(answer.status, k.status) << k.what << "\n" << answer.raw;
    // The refusal has to be a JSON object with an "error" member even where the request is already
    // broken as HTTP, as with two lengths.
    EXPECT_TRUE(answer.json.is_object() && answer.json.contains("error")) << k.what << "\n" << answer.raw;
    // and the hub serves on
    EXPECT_EQ(client.data("GET", "/v1/me").status, 200) << "after " << k.what;
  }

  // The default of -1 makes a missing member fail the check, where 0 would let it pass.
  const Value me = parseJson(client.data("GET", "/v1/me").bytes).value_or(Value());
  EXPECT_EQ(me.value("photos", -1), 0) << me;
  EXPECT_EQ(me.value("bytes", -1), 0) << me;
  const Value listing = parseJson(client.data("GET", "/v1/photos?limit=100").bytes).value_or(Value());
  EXPECT_EQ(listing.value("items", Value()), Value::array()) << listing;
  // Many of the rows named this very hash, so offset 0 shows that none of their bytes was kept as
  // the start of an upload.
  EXPECT_EQ(parseJson(client.data("GET", chunk + "/upload").bytes),
            (Value{{"exists", false}, {"offset", 0}}));
  for (const char* folder : {"uploads", "objects"}) {
    // With an error_code, a folder that doesn't exist gives an empty loop instead of an exception.
    // Empty directories may remain; only regular files count as something stored.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box / "hub" / folder, error))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

}  // namespace
}  // namespace lumisafe::testing
