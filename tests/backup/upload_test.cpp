/*
 * Runs uploadFile against HTTP servers inside the test process and judges it from outside, by the
 * result it returns and the requests that arrive. An upload begins with a GET probe that says what
 * the hub holds, goes on with PUT chunks from that offset, and may end with a second GET that
 * confirms the file. The fixture's handler plays scripted replies from two queues, which a test
 * fills before it starts an upload. Afterwards chunks() and probes() rebuild what was sent from
 * the hub's request log, so the log has to be cleared between uploads that are counted separately.
 * Two tests replace the script: one with a raw server that shows the headers undecoded, the other
 * with a hub that stores what it receives.
 */
#include "common/content_hash.hpp"
#include "common/json.hpp"
#include "resumable_upload.hpp"
#include "support/raw_http_server.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"
#include "support/upload_hub.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace lumisafe::testing {
namespace {

// The largest chunk the uploads below are expected to send. A file of kChunk + 1 bytes therefore
// goes out as {0, 4194304} and {4194304, 1}, and one of 5000000 resumed at 4194304 sends the
// remaining 805696.
constexpr std::int64_t kChunk = 4194304;
// Not the hash of the content sent under it: the scripted handler only compares paths. The test
// with the stateful hub computes the real hash instead.
const std::string kSha(64, 'a');
const std::string kPath = "/v1/photos/" + kSha;

// One PUT as the hub saw it. The defaulted comparison is what lets a whole vector of these be
// checked with one EXPECT_EQ.
struct Sent {
  std::int64_t offset;
  std::size_t length;
  bool operator==(const Sent&) const = default;
};

// Content that depends on position, so that a chunk read from the wrong place shows. i * 7 alone
// repeats every 256 bytes; i / 4096 shifts the pattern by one per block, so byte 0 is 0 while byte
// 4096 is 1.
std::string bytes(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) % 256);
  return content;
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    // Returning nullopt declines a request. With the stateful hub this handler declines them all,
    // since no probe reply is queued and the path holds another hash.
    hub.handle([this](const RecordedRequest& request) -> std::optional<Reply> {
      std::lock_guard lock(mutex);
      if (request.method == "GET" && request.target == kPath + "/upload" && !probeReplies.empty()) {
        Reply next = probeReplies.front();
        // The last reply stays in the queue, so every probe after the first gets the confirmation,
        // however many there are.
        if (probeReplies.size() > 1) probeReplies.pop_front();
        return next;
      }
      if (request.method != "PUT" || request.target != kPath) return std::nullopt;
      // An exhausted script accepts further chunks with 200, which is not 201, so an upload whose
      // last chunk gets this reply needs the confirming probe.
      if (chunkReplies.empty()) return Reply{200, "{}"};
      Reply next = chunkReplies.front();
      chunkReplies.pop_front();
      return next;
    });
  }

  // Uploads a file of `size` bytes after the probe answer given; a second probe, which confirms a file whose
  // last chunk was not answered 201, gets `confirm`.
  UploadResult send(std::int64_t size, Reply probe, Reply confirm = {200, R"({"exists":true})"}) {
    content = bytes(static_cast<std::size_t>(size));
    writeFile(sandbox / "file", content);
    {
      std::lock_guard lock(mutex);
      // Replaces both probe replies but leaves chunkReplies alone; a test that scripts chunks sets
      // them before calling this.
      probeReplies = {std::move(probe), std::move(confirm)};
    }
    return uploadFile({sandbox / "file", kSha, "IMG.jpg", "image/jpeg", 1500, "Desk"}, *client, cancelled,
                      [this] { ++outOfSpace; });
  }
  bool upload(std::int64_t size, Reply probe) { return static_cast<bool>(send(size, std::move(probe))); }
  // Lists the PUTs in order of arrival, repeats included, and compares each body with the same
  // stretch of `content`. It must run before `content` is replaced by another upload's.
  std::vector<Sent> chunks() {
    std::vector<Sent> sent;
    for (const auto& request : hub.requests()) {
      if (request.method != "PUT") continue;
      const std::int64_t offset = std::stoll(request.header("X-Offset"));
      EXPECT_EQ(request.body, content.substr(static_cast<std::size_t>(offset), request.body.size()));
      sent.push_back({offset, request.body.size()});
    }
    return sent;
  }
  int probes() {
    int count = 0;
    // Adds 1 for a GET and 0 for anything else, whatever its target.
    for (const auto& request : hub.requests()) count += request.method == "GET";
    return count;
  }

  Sandbox sandbox;
  TestHub hub;
  // Declared after `hub`, because its initializer already needs the hub's address.
  std::shared_ptr<HubClient> client =
      std::make_shared<HubClient>(hub.url(), testCertificates().selfSigned.leafFingerprint, "t0k");
  // Atomic because a handler may set it while uploadFile is reading it.
  std::atomic<bool> cancelled{false};
  int outOfSpace = 0;
  std::string content;
  std::mutex mutex;
  // One reply per PUT, taken from the front.
  std::deque<Reply> chunkReplies;
  std::deque<Reply> probeReplies;
};

// Each row gives the script and the exact traffic it must cause. In "409 forward" the hub refuses
// {0, 30} and names offset 20, so {20, 10} follows; that gets the default 200, and a second probe
// settles it. A 409 without a usable offset ends the upload at once.
TEST_F(UploadTest, FollowsTheProbeAndTheChunkReplies) {
  struct Case {
    const char* name;
    std::int64_t size;
    Reply probe;
    std::vector<Reply> chunkReplies;
    bool result;
    // Refused chunks count too: "409 in place twice, then taken" lists {0, 30} three times.
    std::vector<Sent> sent;
    int outOfSpace = 0;
    int probes = 1;  // 2: the last chunk was not answered 201, so a second probe confirmed it
    Reply confirm = {200, R"({"exists":true})"};
  } cases[] = {
      {"the hub has it", 10, {200, R"({"exists":true,"offset":0})"}, {}, true, {}},
      {"resume near the end",
       5000000,
       {200, R"({"exists":false,"offset":4194304})"},
       {},
       true,
       {{4194304, 805696}},
       0,
       2},
      {"exactly one chunk", kChunk, {200, R"({"exists":false,"offset":0})"}, {}, true, {{0, 4194304}}, 0, 2},
      {"one byte more",
       kChunk + 1,
       {200, R"({"exists":false})"},
       {},
       true,
       {{0, 4194304}, {kChunk, 1}},
       0,
       2},
      // An offset at or past the end sends nothing and proves nothing: the hub is asked again.
      {"offset at the size, then held", 100, {200, R"({"exists":false,"offset":100})"}, {}, true, {}, 0, 2},
      {"offset past the size, then held", 100, {200, R"({"offset":500})"}, {}, true, {}, 0, 2},
      {"offset at the size, never held",
       100,
       {200, R"({"exists":false,"offset":100})"},
       {},
       false,
       {},
       0,
       2,
       {200, R"({"exists":false,"offset":100})"}},
      {"offset past the size, never held",
       100,
       {200, R"({"offset":500})"},
       {},
       false,
       {},
       0,
       2,
       {200, R"({"offset":500})"}},
      {"offset not an integer", 10, {200, R"({"offset":"5"})"}, {}, true, {{0, 10}}, 0, 2},
      {"fractional offset", 10, {200, R"({"offset":2.5})"}, {}, true, {{0, 10}}, 0, 2},
      {"409 back to the start",
       kChunk + 1,
       {200, "{}"},
       {{200, "{}"}, {409, R"({"offset":0})"}},
       true,
       {{0, 4194304}, {kChunk, 1}, {0, 4194304}, {kChunk, 1}},
       0,
       2},
      {"409 forward", 30, {200, "{}"}, {{409, R"({"offset":20})"}}, true, {{0, 30}, {20, 10}}, 0, 2},
      {"409 without an offset", 30, {200, "{}"}, {{409, "{}"}}, false, {{0, 30}}},
      {"409 not json", 30, {200, "{}"}, {{409, "busy"}}, false, {{0, 30}}},
      {"409 negative", 30, {200, "{}"}, {{409, R"({"offset":-1})"}}, false, {{0, 30}}},
      {"chunk 201", kChunk + 1, {200, "{}"}, {{201, ""}, {201, ""}}, true, {{0, 4194304}, {kChunk, 1}}},
      {"chunk 507", kChunk + 1, {200, "{}"}, {{507, "{}"}}, false, {{0, 4194304}}, 1},
      {"chunk 500", 30, {200, "{}"}, {{500, "{}"}}, false, {{0, 30}}},
      {"chunk 204", 30, {200, "{}"}, {{204, ""}}, false, {{0, 30}}},
      {"probe 201", 30, {201, R"({"exists":false,"offset":0})"}, {}, false, {}},
      {"probe 404", 30, {404, "{}"}, {}, false, {}},
      {"probe not json", 30, {200, "exists"}, {}, false, {}},
      {"probe an array", 30, {200, "[]"}, {}, false, {}},
      {"probe negative offset", 30, {200, R"({"exists":false,"offset":-4})"}, {}, false, {}},
      {"probe exists false", 30, {200, R"({"exists":false})"}, {}, true, {{0, 30}}, 0, 2},
      {"probe exists not a boolean", 30, {200, R"({"exists":1})"}, {}, true, {{0, 30}}, 0, 2},
      // A hub or proxy that answers 200 {} to everything has kept nothing that can be vouched for.
      {"200 {} to everything", 30, {200, "{}"}, {}, false, {{0, 30}}, 0, 2, {200, "{}"}},
      {"not confirmed",
       kChunk + 1,
       {200, "{}"},
       {},
       false,
       {{0, 4194304}, {kChunk, 1}},
       0,
       2,
       {200, R"({"exists":false,"offset":4194305})"}},
      {"confirmation not JSON", 30, {200, "{}"}, {}, false, {{0, 30}}, 0, 2, {200, "ok"}},
      // The same chunk refused with its own offset again and again: given up after three in a row, while
      // progress in between starts the count again.
      {"409 in place three times",
       30,
       {200, "{}"},
       {{409, R"({"offset":0})"}, {409, R"({"offset":0})"}, {409, R"({"offset":0})"}},
       false,
       {{0, 30}, {0, 30}, {0, 30}}},
      {"409 in place twice, then taken",
       30,
       {200, "{}"},
       {{409, R"({"offset":0})"}, {409, R"({"offset":0})"}},
       true,
       {{0, 30}, {0, 30}, {0, 30}},
       0,
       2},
      {"409 in place with progress between",
       kChunk + 1,
       {200, "{}"},
       {{409, R"({"offset":0})"},
        {409, R"({"offset":0})"},
        {200, "{}"},
        {409, R"({"offset":4194304})"},
        {409, R"({"offset":4194304})"}},
       true,
       {{0, 4194304}, {0, 4194304}, {0, 4194304}, {kChunk, 1}, {kChunk, 1}, {kChunk, 1}},
       0,
       2},
      {"409 at the end, confirmed", 30, {200, "{}"}, {{409, R"({"offset":30})"}}, true, {{0, 30}}, 0, 2},
      {"last chunk 201 after a 200",
       kChunk + 1,
       {200, "{}"},
       {{200, "{}"}, {201, ""}},
       true,
       {{0, 4194304}, {kChunk, 1}}},
  };
  for (auto& c : cases) {
    hub.clearRequests();
    outOfSpace = 0;
    // assign also drops replies the previous row left unused, which would otherwise answer this
    // row's chunks.
    chunkReplies.assign(c.chunkReplies.begin(), c.chunkReplies.end());
    EXPECT_EQ(static_cast<bool>(send(c.size, c.probe, c.confirm)), c.result) << c.name;
    EXPECT_EQ(chunks(), c.sent) << c.name;
    EXPECT_EQ(probes(), c.probes) << c.name;
    EXPECT_EQ(outOfSpace, c.outOfSpace) << c.name;
  }
}

// Byte for byte as they go over the wire: the test hub's HTTP library would decode the header values.
TEST_F(UploadTest, ChunksCarryTheSevenHeaders) {
  // Answers every PUT with 201, so no confirming probe follows and exactly three requests are
  // expected: one GET and two PUTs.
  RawHttpServer wire([](const RawRequest& request) {
    if (request.method() == "GET") return std::pair{200, std::string(R"({"exists":false,"offset":0})")};
    return std::pair{201, std::string("{}")};
  });
  content = bytes(kChunk + 10);
  writeFile(sandbox / "file", content);
  HubClient plain(wire.url(), "", "t0k");
  ASSERT_TRUE(uploadFile({sandbox / "file", kSha, "Море 1.jpg", "image/heif", -1500, "Ноутбук Ивана"}, plain,
                         cancelled, [] {}));
  const auto requests = wire.requests();
  // An ASSERT, because the lines below index into the requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine, "GET " + kPath + "/upload HTTP/1.1");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("X-Name"), "");
  for (std::size_t i = 1; i < 3; ++i) {
    const RawRequest& chunk = requests[i];
    EXPECT_EQ(chunk.requestLine, "PUT " + kPath + " HTTP/1.1");
    EXPECT_EQ(chunk.header("X-Total"), std::to_string(kChunk + 10));
    EXPECT_EQ(chunk.header("X-Offset"), i == 1 ? "0" : std::to_string(kChunk));
    // The space and the dot are percent-encoded while the Cyrillic letters travel as raw UTF-8.
    // The device name further down is not encoded at all, its space included.
    EXPECT_EQ(chunk.header("X-Name"), "Море%201%2Ejpg");
    EXPECT_EQ(chunk.header("X-Mime"), "image/heif");
    EXPECT_EQ(chunk.header("X-Taken"), "-1500");
    EXPECT_EQ(chunk.header("X-Device"), "Ноутбук Ивана");
    EXPECT_EQ(chunk.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(chunk.header("Authorization"), "Bearer t0k");
    EXPECT_EQ(chunk.body, content.substr(i == 1 ? 0 : kChunk, i == 1 ? kChunk : 10));
  }
}

TEST_F(UploadTest, AnEmptyOrMissingFileIsRefusedWithoutAskingTheHub) {
  // The empty file exists on disk, while the one on the next line was never written; neither may
  // cause even a probe.
  EXPECT_FALSE(upload(0, {200, "{}"}));
  EXPECT_FALSE(uploadFile({sandbox / "missing", kSha, "a", "b", 0, "c"}, *client, cancelled, [] {}));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(UploadTest, CancellationIsSeenBeforeEachChunk) {
  // The test relies on this handler seeing the PUTs ahead of the fixture's, which would accept
  // them without setting the flag.
  hub.handle([this](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.method != "PUT") return Reply{200, "{}"};
    cancelled = true;  // arrives while the first chunk is on its way
    return Reply{200, "{}"};
  });
  // Three chunks' worth, so stopping after the first is distinguishable from finishing. The chunk
  // under way is still sent whole.
  EXPECT_FALSE(upload(2 * kChunk + 1, {200, "{}"}));
  EXPECT_EQ(chunks(), (std::vector<Sent>{{0, 4194304}}));

  hub.clearRequests();
  EXPECT_FALSE(upload(10, {200, "{}"}));  // already cancelled: the probe, and nothing more
  EXPECT_EQ(probes(), 1);
  EXPECT_TRUE(chunks().empty());
}

TEST_F(UploadTest, NoAnswerFailsTheUpload) {
  // The final true makes the hub drop the connection without answering; the next test names the
  // same reply `dropped` and expects noConnection for it.
  EXPECT_FALSE(upload(10, {200, "{}", "application/json", {}, {}, false, true}));
  EXPECT_TRUE(chunks().empty());
}

// The run tells the user why an asset failed, and gives up on a hub that does not answer at all.
TEST_F(UploadTest, AFailedUploadSaysWhy) {
  const Reply dropped{200, "{}", "application/json", {}, {}, false, true};
  struct Case {
    const char* name;
    Reply probe;
    std::vector<Reply> chunkReplies;
    UploadOutcome outcome;
  } cases[] = {
      {"sent", {200, "{}"}, {{201, ""}}, UploadOutcome::sent},
      {"probe unanswered", dropped, {}, UploadOutcome::noConnection},
      {"probe refused", {403, "{}"}, {}, UploadOutcome::refused},
      {"chunk refused", {200, "{}"}, {{500, "{}"}}, UploadOutcome::refused},
      {"hub full", {200, "{}"}, {{507, "{}"}}, UploadOutcome::outOfSpace},
  };
  for (auto& c : cases) {
    chunkReplies.assign(c.chunkReplies.begin(), c.chunkReplies.end());
    // Only the row that succeeds ends in 201, so no outcome here hangs on the confirming probe.
    EXPECT_EQ(send(30, c.probe).outcome, c.outcome) << c.name;
  }
  EXPECT_EQ(uploadFile({sandbox / "missing", kSha, "a", "b", 0, "c"}, *client, cancelled, [] {}).outcome,
            UploadOutcome::unreadable);
  // Comes last because nothing resets the flag, and later uploads in this test would end as
  // cancelled too.
  cancelled = true;
  EXPECT_EQ(send(30, {200, "{}"}).outcome, UploadOutcome::cancelled);
}

TEST_F(UploadTest, TheStatefulHubKeepsWhatItWasSent) {
  UploadHub stored(hub);
  content = bytes(kChunk * 2 + 3);
  writeFile(sandbox / "file", content);
  const std::string sha = sha256Hex(content);
  // The hub starts with the first chunk only, so the upload has to continue at kChunk, and the
  // comparison below proves that the old and new parts join without a gap.
  stored.hold(sha, content.substr(0, kChunk), false);
  ASSERT_TRUE(uploadFile({sandbox / "file", sha, "a.jpg", "image/jpeg", 1, "d"}, *client, cancelled, [] {}));
  // Stops the test here if nothing is stored, before the lines below dereference the result.
  ASSERT_TRUE(stored.stored(sha));
  EXPECT_TRUE(stored.stored(sha)->complete);
  EXPECT_EQ(stored.stored(sha)->bytes, content);
  // The bytes \xFF\xD8 are not valid UTF-8, so this also shows that the thumbnail passes through
  // as plain bytes. The escape ends at "j", which is no hex digit.
  uploadThumbnail(*client, sha, "\xFF\xD8jpeg");
  EXPECT_EQ(stored.stored(sha)->thumbnail, "\xFF\xD8jpeg");
  const auto thumb = hub.requests().back();
  EXPECT_EQ(thumb.method, "PUT");
  EXPECT_EQ(thumb.target, "/v1/photos/" + sha + "/thumb");
  EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
}

}  // namespace
}  // namespace lumisafe::testing
