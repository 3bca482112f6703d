/*
 * Checks the chunked upload protocol over real TLS connections, once per storage engine. A chunk
 * is answered with 200 while the file is incomplete, 201 when it is stored, 409 with the offset to
 * go on from, or an error status when it is refused. Tests send through `sendChunk` or
 * `uploadWhole`, then use `probe` and the hub's folders to see what was kept; received parts lie
 * under `uploads` and finished files under `objects`. Requests that the client or the HTTP library
 * would not send as written go through `exchangeRaw`.
 */
#include "engines.hpp"
#include "running_hub.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <map>
#include <thread>

namespace lumisafe::testing {
namespace {

// A body that is not JSON becomes a null value, so a comparison with the expected object simply
// fails.
Value json(const DataAnswer& answer) {
  return parseJson(answer.bytes).value_or(Value());
}

// Asks the hub where an upload stands: `exists` false with offset 0 for an unknown file, false
// with the resume offset for a partial one, true with the full size once stored. The tests use it
// after a refusal to show that nothing was kept.
Value probe(const HubClient& c, const std::string& sha) {
  return json(c.data("GET", "/v1/photos/" + sha + "/upload"));
}

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct BioFree {
  // Frees the whole chain, the TLS layer and the socket beneath it; `BIO_free` would release only
  // the first link.
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// Writes `request` as it stands over TLS, ends the connection's sending side, and returns what the hub
// answers before it closes (at most five seconds).
std::string exchangeRaw(int port, const std::string& request) {
  // Certificate verification is not switched on, and an OpenSSL client context does not verify by
  // default, so the hub's own certificate is accepted.
  std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_client_method()));
  std::unique_ptr<BIO, BioFree> bio(BIO_new_ssl_connect(context.get()));
  const std::string address = "127.0.0.1:" + std::to_string(port);
  BIO_set_conn_hostname(bio.get(), address.c_str());
  if (BIO_do_connect(bio.get()) != 1) return "(no connection)";
  BIO_write(bio.get(), request.data(), static_cast<int>(request.size()));
  (void)BIO_flush(bio.get());
  // Borrowed from the BIO, which still owns it, so it must not be freed here.
  SSL* ssl = nullptr;
  BIO_get_ssl(bio.get(), &ssl);
  // Sends the closing alert but leaves reading open. This is how the hub learns that no more bytes
  // will come, which the test of a short body depends on.
  SSL_shutdown(ssl);
  timeval limit{5, 0};
  // Limits each wait on the socket, so a hub that neither answers nor closes ends the loop below
  // instead of hanging the test.
  setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char block[4096];
  // Close, error and timeout all end the loop alike, and whatever arrived before is returned.
  for (int got; (got = BIO_read(bio.get(), block, sizeof block)) > 0;)
    answer.append(block, static_cast<std::size_t>(got));
  return answer;
}

// The engine is the only parameter: uploads must behave the same whichever database keeps the
// records.
class UploadProtocol : public ::testing::TestWithParam<Engine> {};

TEST_P(UploadProtocol, ResumesFromTheOffsetTheHubReportsEvenAfterARestart) {
  RunningHub hub(onEngine(GetParam()));
  const std::string token = hub.signUp("kira@example.org");
  const std::string bytes = sampleBytes(10'000'000, 20), sha = sha256Of(bytes);
  const std::string total = std::to_string(bytes.size());
  // 4 MiB is 4,194,304 bytes, so the file takes three chunks: two full ones and a last one of
  // 1,611,392 bytes.
  const std::size_t chunk = 4u << 20;
  EXPECT_EQ(probe(*hub.client(token), sha), (Value{{"exists", false}, {"offset", 0}}));
  const DataAnswer first = sendChunk(*hub.client(token), sha, {total, "0", bytes.substr(0, chunk)});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(json(first)["offset"], chunk);

  // Whatever the hub held in memory about the upload is lost here, so the offset and the final
  // hash check must come from what it stored.
  hub.restart();
  const auto c = hub.client(token);
  EXPECT_EQ(probe(*c, sha), (Value{{"exists", false}, {"offset", chunk}}));
  EXPECT_EQ(sendChunk(*c, sha, {total, std::to_string(chunk), bytes.substr(chunk, chunk)}).status, 200);
  const DataAnswer last = sendChunk(*c, sha, {total, std::to_string(2 * chunk), bytes.substr(2 * chunk)});
  EXPECT_EQ(last.status, 201);
  EXPECT_EQ(probe(*c, sha), (Value{{"exists", true}, {"offset", bytes.size()}}));
  // Compared inside EXPECT_TRUE so that a failure does not print ten megabytes.
  EXPECT_TRUE(c->data("GET", "/v1/photos/" + sha).bytes == bytes);
}

TEST_P(UploadProtocol, ChunkAwayFromTheStoredEndGets409WithTheOffset) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("ada@example.org"));
  const std::string bytes = sampleBytes(3000, 21), sha = sha256Of(bytes);
  ASSERT_EQ(sendChunk(*c, sha, {"3000", "0", bytes.substr(0, 1000)}).status, 200);
  // The stored end is 1000: the first two offsets fall before it, the third leaves a gap after it.
  // All must be refused, or bytes would be overwritten or missing.
  for (const char* offset : {"0", "500", "2000"}) {
    const DataAnswer answer = sendChunk(*c, sha, {"3000", offset, bytes.substr(0, 1000)});
    EXPECT_EQ(answer.status, 409) << offset;
    EXPECT_EQ(json(answer)["offset"], 1000) << offset;
  }
  EXPECT_EQ(probe(*c, sha)["offset"], 1000);  // nothing of the refused chunks was kept
  ASSERT_EQ(sendChunk(*c, sha, {"3000", "1000", bytes.substr(1000)}).status, 201);
  // Once the file is stored, a chunk is pointed at the end so the client stops.
  const DataAnswer again = sendChunk(*c, sha, {"3000", "0", bytes.substr(0, 1000)});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(json(again)["offset"], 3000);
  EXPECT_TRUE(c->data("GET", "/v1/photos/" + sha).bytes == bytes);
}

TEST_P(UploadProtocol, ContentThatDoesNotMatchItsHashIsDiscarded) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("max@example.org"));
  const std::string bytes = sampleBytes(6'000'000, 22), sha = sha256Of(bytes);
  std::string corrupt = bytes;
  // Byte 5,000,000 lies in the second chunk, which starts at 4,194,304, so the damage can only
  // show when the whole file is hashed. Flipping one bit is certain to change the byte.
  corrupt[5'000'000] ^= 0x01;
  ASSERT_EQ(sendChunk(*c, sha, {"6000000", "0", corrupt.substr(0, 4u << 20)}).status, 200);
  const DataAnswer last = sendChunk(*c, sha, {"6000000", std::to_string(4u << 20), corrupt.substr(4u << 20)});
  EXPECT_EQ(last.status, 422);
  EXPECT_TRUE(json(last).contains("error"));

  // The partial must go along with the refusal: if its bytes stayed, each retry would resume on
  // top of them and fail again.
  EXPECT_EQ(probe(*c, sha), (Value{{"exists", false}, {"offset", 0}}));
  EXPECT_EQ(c->data("GET", "/v1/photos/" + sha).status, 404);
  EXPECT_TRUE(c->call("GET", "/v1/photos", std::nullopt)["items"].empty());
  EXPECT_TRUE(hub.filesUnder("objects").empty());
  EXPECT_TRUE(hub.filesUnder("uploads").empty());
  // The right bytes then go through.
  EXPECT_EQ(uploadWhole(*c, bytes), 201);
}

TEST_P(UploadProtocol, FullQuotaOrDiskAnswers507AndStoresNothing) {
  RunningHub hub(onEngine(GetParam(), [](server::HubOptions& options) {
    options.space.quota = 10'000;
    options.space.keepFree = 1000;
  }));
  const auto c = hub.client(hub.signUp("zoe@example.org"));
  // Sizes chosen around the quota of 10,000: 6000 + 4001 is one byte too many.
  const std::string fits = sampleBytes(6000, 23), tooBig = sampleBytes(4001, 24),
                    alsoFits = sampleBytes(3000, 25);
  ASSERT_EQ(uploadWhole(*c, fits), 201);
  EXPECT_EQ(uploadWhole(*c, tooBig), 507);
  EXPECT_EQ(probe(*c, sha256Of(tooBig)), (Value{{"exists", false}, {"offset", 0}}));
  EXPECT_EQ(c->call("GET", "/v1/me", std::nullopt)["quota"], 10'000);

  // A partial upload holds its bytes against the quota too.
  ASSERT_EQ(sendChunk(*c, sha256Of(alsoFits), {"3000", "0", alsoFits.substr(0, 2000)}).status, 200);
  // 6000 stored, 2000 received of the partial and 2001 more make 10,001, again one byte over.
  const std::string small = sampleBytes(2001, 26);
  EXPECT_EQ(uploadWhole(*c, small), 507);
  // Removing a photo frees its room.
  EXPECT_EQ(c->data("DELETE", "/v1/photos/" + sha256Of(fits)).status, 200);
  EXPECT_EQ(uploadWhole(*c, small), 201);

  // The disk: what remains to be sent and the reserve must fit.
  hub.setFreeSpace(1000 + 2999);
  // Above the reserve of 1000 there are 2999 bytes free, fewer than the whole file's 3000 but
  // enough for the 1000 still missing. The check must therefore count the remainder, not the
  // total.
  EXPECT_EQ(sendChunk(*c, sha256Of(alsoFits), {"3000", "2000", alsoFits.substr(2000)}).status, 201);
  const std::string more = sampleBytes(100, 27);
  // 100 bytes plus the reserve need 1100, and only 1050 are free.
  hub.setFreeSpace(1050);
  EXPECT_EQ(uploadWhole(*c, more), 507);
  EXPECT_EQ(probe(*c, sha256Of(more))["offset"], 0);
}

TEST_P(UploadProtocol, ChunksWithLyingHeadersAreRefusedAndStoreNothing) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("ian@example.org"));
  const std::string bytes = sampleBytes(1000, 28), sha = sha256Of(bytes);
  // Each case is aimed at one fault, and `what` names the case in a failure message. All use the
  // same hash, so a single probe afterwards covers them together.
  struct Case {
    const char* what;
    HeaderMap headers;
    std::string body;
  } cases[] = {
      {"no total", {{"X-Offset", "0"}}, bytes},
      {"no offset", {{"X-Total", "1000"}}, bytes},
      {"total not a number", {{"X-Total", "1e3"}, {"X-Offset", "0"}}, bytes},
      {"total zero", {{"X-Total", "0"}, {"X-Offset", "0"}}, ""},
      {"total negative", {{"X-Total", "-1000"}, {"X-Offset", "0"}}, bytes},
      {"total with a sign", {{"X-Total", "+1000"}, {"X-Offset", "0"}}, bytes},
      {"total beyond 64 bits", {{"X-Total", "99999999999999999999999"}, {"X-Offset", "0"}}, bytes},
      {"offset past total", {{"X-Total", "1000"}, {"X-Offset", "1001"}}, bytes.substr(0, 1)},
      {"body past total", {{"X-Total", "999"}, {"X-Offset", "0"}}, bytes},
      {"empty body", {{"X-Total", "1000"}, {"X-Offset", "0"}}, ""},
      {"broken name escape", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Name", "a%G0.jpg"}}, bytes},
      {"name escapes to a control", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Name", "a%0Ab"}}, bytes},
      {"name escapes to bad UTF-8", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Name", "%C3%28"}}, bytes},
      {"mime not a type", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Mime", "jpeg"}}, bytes},
      {"taken not a number", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Taken", "yesterday"}}, bytes},
      {"zone not minutes", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Taken-Offset", "-05:00"}}, bytes},
      {"zone beyond any", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Taken-Offset", "1000"}}, bytes},
      {"device not UTF-8", {{"X-Total", "1000"}, {"X-Offset", "0"}, {"X-Device", "\xC3\x28"}}, bytes},
  };
  for (const Case& k : cases) {
    const DataAnswer answer = c->data("PUT", "/v1/photos/" + sha, k.headers, k.body);
    EXPECT_EQ(answer.status, 400) << k.what;
    EXPECT_TRUE(json(answer).contains("error")) << k.what;
  }
  // A header given twice cannot be sent through the client's map; the plain client can.
  auto plain = hub.plain();
  // The first value alone would make a valid request, so the 400 shows that the hub refuses the
  // repetition instead of picking one.
  const auto twice = plain->Put(("/v1/photos/" + sha).c_str(),
                                {{"Authorization", "Bearer " + c->token()},
                                 {"X-Total", "1000"},
                                 {"X-Offset", "0"},
                                 {"X-Offset", "500"}},
                                bytes, "application/octet-stream");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 400);
  EXPECT_EQ(probe(*c, sha), (Value{{"exists", false}, {"offset", 0}}));
  EXPECT_TRUE(hub.filesUnder("uploads").empty());
  EXPECT_TRUE(hub.filesUnder("objects").empty());
  // A chunk larger than any the client sends is refused before it is read.
  const std::string huge(5u << 20, 'x');
  // Total and offset agree with the body, so its size, 5 MiB against the client's chunks of 4 MiB,
  // is the only fault.
  EXPECT_EQ(sendChunk(*c, sha256Of(huge), {std::to_string(huge.size()), "0", huge}).status, 413);
}

TEST_P(UploadProtocol, ABodyShorterThanItsLengthStoresNothing) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("una@example.org"));
  const std::string bytes = sampleBytes(100, 34), sha = sha256Of(bytes);
  const std::string head = "PUT /v1/photos/" + sha +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + c->token() +
                           "\r\nX-Total: 100\r\nX-Offset: 0\r\nContent-Length: 100\r\n\r\n";
  // Announces 100 bytes and sends 40 before closing its side.
  const std::string answer = exchangeRaw(hub.port(), head + bytes.substr(0, 40));
  // Either an error or no answer at all is acceptable; only a success status is not.
  EXPECT_EQ(answer.find("HTTP/1.1 2"), std::string::npos) << answer;
  EXPECT_EQ(probe(*c, sha), (Value{{"exists", false}, {"offset", 0}}));
  EXPECT_TRUE(hub.filesUnder("uploads").empty());
  EXPECT_EQ(c->raw("GET", "/v1/me", nullptr).status, 200);  // and the hub serves on
}

TEST_P(UploadProtocol, NamesAreDecodedOnceAndDevicesKeptAsSent) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("lev@example.org"));
  // A second decoding would show: `a%2541b` must be stored as `a%41b`, not `aAb`. A plus sign
  // stays a plus, and the device is not decoded at all, so `box%41` is kept literally.
  struct Case {
    std::string sentName;  // as the client encodes it: all but letters, marks and digits as %XX
    std::string storedName;
    std::string device;  // sent as it stands
  } cases[] = {
      {"50%25off%2Ejpg", "50%off.jpg", "Ноутбук"},
      {"a%2541b%2Ejpg", "a%41b.jpg", "box%41"},
      {"100%2525%2Ejpg", "100%25.jpg", "50%off"},
      {"a%2Bb%20c%2Ejpg", "a+b c.jpg", "a+b c"},
      {"a+b", "a+b", "pc"},
      {"%25u0041%2Ejpg", "%u0041.jpg", "%u0041"},
      {"Море%201%2Ejpg", "Море 1.jpg", "Ноутбук Ивана"},
  };
  // Keyed by hash, so the comparison does not depend on the order of the listing.
  std::map<std::string, std::pair<std::string, std::string>> expected;
  unsigned seed = 60;
  for (const Case& k : cases) {
    // A new seed for each case gives each its own hash; with equal bytes the cases would all name
    // one photo.
    const std::string bytes = sampleBytes(100, seed++), sha = sha256Of(bytes);
    // Written by hand over TLS, so that nothing between the test and the hub rewrites a header.
    const std::string request =
        "PUT /v1/photos/" + sha + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + c->token() +
        "\r\nX-Total: 100\r\nX-Offset: 0\r\nX-Name: " + k.sentName + "\r\nX-Device: " + k.device +
        "\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + bytes;
    const std::string answer = exchangeRaw(hub.port(), request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << k.sentName << "\n" << answer;
    expected[sha] = {k.storedName, k.device};
  }
  std::map<std::string, std::pair<std::string, std::string>> stored;
  const Value listing = c->call("GET", "/v1/photos", std::nullopt);
  for (const Value& item : listing["items"])
    stored[item["sha"].get<std::string>()] = {item["name"].get<std::string>(),
                                              item["device"].get<std::string>()};
  EXPECT_EQ(stored, expected);
}

TEST_P(UploadProtocol, ATotalThatChangesStartsTheUploadOver) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("eva@example.org"));
  const std::string bytes = sampleBytes(2000, 29), sha = sha256Of(bytes);
  // An earlier attempt announced the wrong size.
  ASSERT_EQ(sendChunk(*c, sha, {"5000", "0", bytes.substr(0, 1000)}).status, 200);
  // The offset matches the 1000 bytes already held, yet the chunk is refused because the total
  // differs; the hub drops what it had and asks for the file from 0.
  const DataAnswer answer = sendChunk(*c, sha, {"2000", "1000", bytes.substr(1000)});
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(json(answer)["offset"], 0);
  EXPECT_EQ(uploadWhole(*c, bytes), 201);
  EXPECT_TRUE(c->data("GET", "/v1/photos/" + sha).bytes == bytes);
}

TEST_P(UploadProtocol, AnUploadCutOffAfterItsLastByteIsFinishedNotLost) {
  RunningHub hub(onEngine(GetParam()));
  const std::string token = hub.signUp("ivo@example.org");
  const std::string bytes = sampleBytes(3000, 30), sha = sha256Of(bytes);
  ASSERT_EQ(sendChunk(*hub.client(token), sha, {"3000", "0", bytes.substr(0, 1000)}).status, 200);
  // As if the hub stopped between writing the last chunk and storing the file.
  const std::vector<std::string> partials = hub.filesUnder("uploads");
  ASSERT_EQ(partials.size(), 1u);
  // Replaces the 1000 received bytes with the complete file, while no request has ever finished
  // the upload.
  writeFile(hub.folder() / "uploads" / partials[0], bytes);
  hub.restart();

  const auto c = hub.client(token);
  // Reporting 3000 would make the client count the file as stored; the hub asks for the last byte again.
  EXPECT_EQ(probe(*c, sha), (Value{{"exists", false}, {"offset", 2999}}));
  // One byte at 2999 brings the upload to its total of 3000, and that request checks and stores
  // the file.
  EXPECT_EQ(sendChunk(*c, sha, {"3000", "2999", bytes.substr(2999)}).status, 201);
  EXPECT_TRUE(c->data("GET", "/v1/photos/" + sha).bytes == bytes);
}

TEST_P(UploadProtocol, PartialUploadsUntouchedForAWeekAreRemoved) {
  RunningHub hub(onEngine(GetParam()));
  const std::string token = hub.signUp("tom@example.org");
  const std::string old = sampleBytes(2000, 32), fresh = sampleBytes(2000, 33);
  ASSERT_EQ(sendChunk(*hub.client(token), sha256Of(old), {"2000", "0", old.substr(0, 1000)}).status, 200);
  ASSERT_EQ(sendChunk(*hub.client(token), sha256Of(fresh), {"2000", "0", fresh.substr(0, 1000)}).status, 200);
  // The names are sorted and begin with the hash, so which of the two uploads comes first depends
  // on their content. The test takes whichever it is and works out below which one it aged.
  const auto file = hub.folder() / "uploads" / hub.filesUnder("uploads").front();
  const std::string aged = file.filename().string().substr(0, 64);
  // Moves the file's own modification time eight days back, one more than the limit; the test's
  // clock is not touched. The other partial keeps its recent time and must survive.
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(8 * 24));
  hub.restart();  // the hub looks for them when it starts, and every hour after

  const auto c = hub.client(token);
  const std::string kept = aged == sha256Of(old) ? sha256Of(fresh) : sha256Of(old);
  EXPECT_EQ(probe(*c, aged)["offset"], 0);
  EXPECT_EQ(probe(*c, kept)["offset"], 1000);
}

TEST_P(UploadProtocol, ConcurrentUploadsOfOneFileNeverInterleave) {
  RunningHub hub(onEngine(GetParam()));
  const std::string token = hub.signUp("rex@example.org");
  const std::string bytes = sampleBytes(3'000'000, 31), sha = sha256Of(bytes);
  std::string forged = bytes;
  // Changes one byte in every 4096, so each chunk of 65,536 carries 16 wrong ones and a single
  // forged chunk accepted into the file is enough to spoil its hash.
  for (std::size_t i = 0; i < forged.size(); i += 4096) forged[i] = static_cast<char>(~forged[i]);

  // Four senders of the same hash, one of them with other bytes, in small chunks so that they collide.
  std::vector<int> results(4, 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    // `i` is copied because the loop changes it; the other captures are references, valid because
    // all threads are joined before the test ends.
    senders.emplace_back([&, i] {
      const auto c = hub.client(token);
      const std::string& mine = i == 3 ? forged : bytes;
      std::size_t offset = 0;
      int status = 0;
      // The file needs 46 chunks, so 400 rounds leave ample room for collisions while a sender
      // that makes no progress still stops.
      for (int round = 0; round < 400 && offset < mine.size(); ++round) {
        const DataAnswer answer = sendChunk(
            *c, sha, {std::to_string(mine.size()), std::to_string(offset), mine.substr(offset, 65536)});
        status = answer.status;
        // Only 200 advances; 201 and the error statuses leave the loop. A 409 may move the offset
        // back, if the upload was discarded, or to the end, if another sender has finished it.
        if (status == 200)
          offset += 65536;
        else if (status == 409)
          offset = json(answer)["offset"].get<std::size_t>();
        else
          break;
      }
      results[static_cast<std::size_t>(i)] = status;
    });
  }
  for (auto& sender : senders) sender.join();

  // Whatever the order, a stored file has exactly the content of its hash; if the forger spoiled the
  // first attempt, one honest upload afterwards completes it.
  const auto c = hub.client(token);
  if (!probe(*c, sha)["exists"].get<bool>()) {
    EXPECT_EQ(uploadWhole(*c, bytes), 201);
  }
  EXPECT_TRUE(c->data("GET", "/v1/photos/" + sha).bytes == bytes);
  // Several senders of one hash must still leave a single photo in the account.
  EXPECT_EQ(c->call("GET", "/v1/me", std::nullopt)["photos"], 1);
  EXPECT_TRUE(hub.filesUnder("uploads").empty());
}

// Without this the fixture's tests would have no engine to run on; `engineName` supplies the
// suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Engines, UploadProtocol, kEngines, engineName);

}  // namespace
}  // namespace lumisafe::testing
