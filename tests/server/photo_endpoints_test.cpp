/*
 * Exercises the photo requests of a running hub over HTTP: upload, listing, originals, thumbnails
 * and deletion. Each test starts its own hub, signs up accounts and checks the answers, in several
 * cases along with the files left under objects and uploads. The PhotoEndpoints tests run once per
 * engine in kEngines, while the PhotoEndpointsOnSqlite tests stand outside that and run once.
 */
#include "engines.hpp"
#include "running_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace lumisafe::testing {
namespace {

// Only the opening bytes are those of a JPEG. The hub takes it with 200, so these tests need no
// real picture.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "thumbnail";

// A body that is not JSON becomes null, which fails the caller's comparison instead of ending the
// test with an exception.
Value json(const DataAnswer& answer) {
  return parseJson(answer.bytes).value_or(Value());
}

class PhotoEndpoints : public ::testing::TestWithParam<Engine> {};

TEST_P(PhotoEndpoints, StoredPhotoIsListedServedAndRemoved) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("vera@example.org"));
  const std::string bytes = sampleBytes(5'000'000, 1), sha = sha256Of(bytes);
  // Moves the hub's clock between sign-up and upload, so `added` below has to be the time of the
  // upload and not that of the account.
  hub.advance(1234);
  // -86400000 is one day before 1970 in milliseconds, so negative dates must survive the trip. The
  // name travels percent-encoded: %20 is the space and %2E the dot of "Море 1.jpg".
  ASSERT_EQ(uploadWhole(*c, bytes, 4u << 20, "-86400000", "Море%201%2Ejpg"), 201);
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {{"Content-Type", "image/jpeg"}}, kJpeg).status,
            200);

  const Value listing = c->call("GET", "/v1/photos", std::nullopt);
  // Compares the whole answer, so an extra or missing field fails too. `next` is null because the
  // only photo fits on the first page.
  EXPECT_EQ(listing, (Value{{"items",
                             {{{"sha", sha},
                               {"name", "Море 1.jpg"},
                               {"mime", "image/jpeg"},
                               {"taken", -86400000},
                               {"size", 5'000'000},
                               {"device", "Ноутбук"},
                               {"added", hub.now()}}}},
                            {"next", nullptr}}));
  EXPECT_EQ(c->call("GET", "/v1/me", std::nullopt)["photos"], 1);
  EXPECT_EQ(c->call("GET", "/v1/me", std::nullopt)["bytes"], 5'000'000);

  const DataAnswer original = c->data("GET", "/v1/photos/" + sha);
  EXPECT_EQ(original.status, 200);
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both five-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(original.bytes == bytes);
  const DataAnswer thumb = c->data("GET", "/v1/photos/" + sha + "/thumb");
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.bytes, kJpeg);
  EXPECT_EQ(hub.filesUnder("objects"), std::vector<std::string>{sha.substr(0, 2) + "/" + sha});
  // A finished upload leaves nothing of its partial state behind.
  EXPECT_TRUE(hub.filesUnder("uploads").empty());

  // Removing the photo takes its thumbnail and, with no other holder, its stored file. A second
  // DELETE finds nothing and answers 404.
  EXPECT_EQ(c->data("DELETE", "/v1/photos/" + sha).status, 200);
  EXPECT_EQ(c->data("GET", "/v1/photos/" + sha).status, 404);
  EXPECT_EQ(c->data("GET", "/v1/photos/" + sha + "/thumb").status, 404);
  EXPECT_EQ(c->data("DELETE", "/v1/photos/" + sha).status, 404);
  EXPECT_TRUE(hub.filesUnder("objects").empty());
  EXPECT_EQ(c->call("GET", "/v1/me", std::nullopt)["photos"], 0);
}

TEST_P(PhotoEndpoints, ListingIsNewestTakenFirstInPagesThatNeverSkipOrRepeat) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("lev@example.org"));
  // Two photos share each moment, and one has no date (0) and one is before 1970.
  const std::vector<std::string> taken = {"5000", "5000", "9000", "0", "-3000", "9000", "7000"};
  std::vector<std::pair<std::int64_t, std::string>> expected;
  for (unsigned i = 0; i < taken.size(); ++i) {
    const std::string bytes = sampleBytes(100 + i, 10 + i);
    ASSERT_EQ(uploadWhole(*c, bytes, 4u << 20, taken[i]), 201);
    expected.emplace_back(std::stoll(taken[i]), sha256Of(bytes));
  }
  // Pairs compare by date first and by hash second, so photos of the same moment must be listed
  // with the greater hash first. Without such a tie-break a page border between them would have no
  // fixed place.
  std::sort(expected.begin(), expected.end(), std::greater<>());

  // The order is 9000, 9000, 7000, 5000, 5000, 0, -3000. Limit 1 puts a border inside both equal
  // pairs and limit 2 inside the 5000s, where a cursor holding the date alone would skip or repeat
  // a photo. Limit 7 is exactly one full page and 50 is more than there is.
  for (int limit : {1, 2, 3, 7, 50}) {
    std::vector<std::pair<std::int64_t, std::string>> seen;
    std::string path = "/v1/photos?limit=" + std::to_string(limit);
    // Seven photos need far fewer than 20 pages; the bound ends the loop if `next` never becomes
    // null.
    for (int page = 0; page < 20; ++page) {
      const Value answer = c->call("GET", path, std::nullopt);
      EXPECT_LE(answer["items"].size(), static_cast<std::size_t>(limit));
      for (const Value& photo : answer["items"]) seen.emplace_back(photo["taken"], photo["sha"]);
      if (answer["next"].is_null()) break;
      path = "/v1/photos?limit=" + std::to_string(limit) + "&cursor=" + answer["next"].get<std::string>();
    }
    EXPECT_EQ(seen, expected) << "limit " << limit;
  }
  EXPECT_EQ(c->call("GET", "/v1/photos", std::nullopt)["items"].size(), taken.size());  // 100 by default

  // A bad value must be refused, not replaced by the default page size or the first page.
  for (const char* bad : {"limit=0", "limit=-1", "limit=x", "limit=2.5", "cursor=abc", "cursor=12.ABC",
                          "cursor=x.0000000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_EQ(c->raw("GET", std::string("/v1/photos?") + bad, nullptr).status, 400) << bad;
  }
}

TEST_P(PhotoEndpoints, OriginalsAnswerRangeRequests) {
  RunningHub hub(onEngine(GetParam()));
  const std::string token = hub.signUp("gleb@example.org");
  const std::string bytes = sampleBytes(1000, 3), sha = sha256Of(bytes);
  ASSERT_EQ(uploadWhole(*hub.client(token), bytes), 201);
  // `first` and `length` pick the expected part of the 1000 bytes. "bytes=-5" asks for the last
  // five, so it starts at 1000 - 5 = 995; "bytes=995-2000" is cut at the last byte, 999, and also
  // gives five. "bytes=1000-" starts just past that byte and gets 416. "bytes=-5000" covers the
  // whole file yet is still answered with 206.
  struct Case {
    const char* range;
    int status;
    const char* contentRange;
    std::size_t first, length;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=995-2000", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=2000-3000", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 200, "", 0, 1000},  // several ranges: the whole file
      {"", 200, "", 0, 1000},
  };
  auto plain = hub.plain();
  for (const Case& k : cases) {
    httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    // The empty case sends no Range header at all.
    if (*k.range) headers.emplace("Range", k.range);
    const auto answer = plain->Get(("/v1/photos/" + sha).c_str(), headers);
    ASSERT_TRUE(answer) << k.range;
    EXPECT_EQ(answer->status, k.status) << k.range;
    // An absent header reads as an empty string, which is what the 200 cases expect.
    EXPECT_EQ(answer->get_header_value("Content-Range"), k.contentRange) << k.range;
    if (k.status != 416) {
      EXPECT_TRUE(answer->body == bytes.substr(k.first, k.length)) << k.range;
      EXPECT_EQ(answer->get_header_value("Accept-Ranges"), "bytes");
      EXPECT_EQ(answer->get_header_value("Content-Type"), "image/jpeg");
    }
  }
}

TEST_P(PhotoEndpoints, AccountsSeeOnlyTheirOwnPhotosEvenOfSharedContent) {
  RunningHub hub(onEngine(GetParam()));
  const auto alice = hub.client(hub.signUp("alice@example.org"));
  const auto bob = hub.client(hub.signUp("bob@example.org"));
  const std::string shared = sampleBytes(3000, 4), sha = sha256Of(shared);
  // Content that Alice alone holds, so it must still be stored at the end, when the shared one is
  // gone.
  const std::string secret = sampleBytes(3000, 5), secretSha = sha256Of(secret);
  ASSERT_EQ(uploadWhole(*alice, shared), 201);
  ASSERT_EQ(uploadWhole(*alice, secret), 201);
  ASSERT_EQ(alice->data("PUT", "/v1/photos/" + secretSha + "/thumb", {}, kJpeg).status, 200);
  // Half of another file stays with Alice as a partial upload.
  const std::string partial = sampleBytes(3000, 6);
  ASSERT_EQ(sendChunk(*alice, sha256Of(partial), {"3000", "0", partial.substr(0, 1000)}).status, 200);

  // Bob learns nothing of what Alice holds, complete or partial.
  for (const std::string& s : {sha, secretSha, sha256Of(partial)}) {
    // The same answer as for content nobody has sent. Anything else, even a non-zero offset, would
    // tell Bob that another account holds the file.
    EXPECT_EQ(json(bob->data("GET", "/v1/photos/" + s + "/upload")),
              (Value{{"exists", false}, {"offset", 0}}));
    EXPECT_EQ(bob->data("GET", "/v1/photos/" + s).status, 404);
    EXPECT_EQ(bob->data("GET", "/v1/photos/" + s + "/thumb").status, 404);
    EXPECT_EQ(bob->data("DELETE", "/v1/photos/" + s).status, 404);
    EXPECT_EQ(bob->data("PUT", "/v1/photos/" + s + "/thumb", {}, kJpeg).status, 404);
  }
  EXPECT_TRUE(bob->call("GET", "/v1/photos", std::nullopt)["items"].empty());
  EXPECT_EQ(bob->call("GET", "/v1/me", std::nullopt)["bytes"], 0);
  // Bob's refused DELETE and PUT left Alice's thumbnail in place.
  EXPECT_EQ(alice->data("GET", "/v1/photos/" + secretSha + "/thumb").bytes, kJpeg);

  // Bob sends the shared content himself; removing it from one account leaves it with the other.
  ASSERT_EQ(uploadWhole(*bob, shared), 201);
  EXPECT_EQ(alice->data("DELETE", "/v1/photos/" + sha).status, 200);
  EXPECT_TRUE(bob->data("GET", "/v1/photos/" + sha).bytes == shared);
  EXPECT_EQ(alice->data("GET", "/v1/photos/" + sha).status, 404);
  EXPECT_EQ(bob->data("DELETE", "/v1/photos/" + sha).status, 200);
  // Both holders have removed the shared content, so its object is gone and only Alice's other
  // file remains.
  EXPECT_EQ(hub.filesUnder("objects"), std::vector<std::string>{secretSha.substr(0, 2) + "/" + secretSha});
}

TEST_P(PhotoEndpoints, ThumbnailsAreCheckedBeforeTheyAreKept) {
  RunningHub hub(onEngine(GetParam()));
  const auto c = hub.client(hub.signUp("ira@example.org"));
  const std::string bytes = sampleBytes(500, 7), sha = sha256Of(bytes);
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, kJpeg).status, 404);  // not stored yet
  ASSERT_EQ(uploadWhole(*c, bytes), 201);
  // The format is judged by the content: this request declares no type, and the bytes begin as a
  // GIF.
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, std::string("GIF89a")).status, 415);
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, std::string()).status, 415);
  // Begins as a JPEG like the accepted one, so only its size, a little over 3 MiB, can be the
  // cause of the refusal.
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, kJpeg + std::string(3u << 20, 'x')).status,
            413);
  // None of the refused bodies was kept.
  EXPECT_EQ(c->data("GET", "/v1/photos/" + sha + "/thumb").status, 404);
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, kJpeg).status, 200);
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, kJpeg + "v2").status, 200);  // replaced
  EXPECT_EQ(c->data("GET", "/v1/photos/" + sha + "/thumb").bytes, kJpeg + "v2");
}

TEST(PhotoEndpointsOnSqlite, ThumbnailOnAFullDiskAnswers507) {
  // A database that may not grow fails its writes with SQLITE_FULL, as SQLite reports ENOSPC.
  auto full = std::make_shared<std::atomic<bool>>(false);
  // The hook shares the flag with the test, which can therefore leave the database free to grow
  // during sign-up and upload and limit it later.
  RunningHub hub([full](server::HubOptions& options) {
    options.databaseOpened = [full](const server::Database& db) {
      if (*full) db.exec("PRAGMA max_page_count = 1");  // never below the pages it has: no growth at all
    };
  });
  const std::string token = hub.signUp("nina@example.org");
  const std::string bytes = sampleBytes(500, 8), sha = sha256Of(bytes);
  ASSERT_EQ(uploadWhole(*hub.client(token), bytes), 201);
  *full = true;
  // The limit belongs to a connection and is set as the database is opened, so the flag takes
  // effect only after a restart, and must be set before it. The token and the photo come through
  // the restart.
  hub.restart();
  const auto c = hub.client(token);
  const std::string thumb = kJpeg + std::string(200'000, 'x');  // more than the free room of any page
  const DataAnswer answer = c->data("PUT", "/v1/photos/" + sha + "/thumb", {}, thumb);
  EXPECT_EQ(answer.status, 507);
  EXPECT_EQ(json(answer), (Value{{"error", "На сервере не хватает места"}}));
  // The failed write left no part of a thumbnail behind.
  EXPECT_EQ(c->data("GET", "/v1/photos/" + sha + "/thumb").status, 404);
  // A photo the account does not hold is still reported as 404, not 507, on the full database.
  EXPECT_EQ(c->data("PUT", "/v1/photos/" + sha256Of("other") + "/thumb", {}, kJpeg).status, 404);
}

TEST(PhotoEndpointsOnSqlite, BadHashesInPathsAreRefusedAndTouchNothing) {
  RunningHub hub;
  const auto c = hub.client(hub.signUp("oleg@example.org"));
  const std::string good = sha256Of("x");
  std::string upper = good;
  // Goes through unsigned char because toupper is undefined for negative values other than EOF.
  // Digits stay as they are and only a to f change.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return std::toupper(ch); });
  // Each breaks the form of 64 lower-case hex digits in its own way: wrong case, 63 digits, 65
  // digits, a letter outside hex. The percent-encoded ones decode to "../../hub.db" and "..",
  // which would lead out of the photo folders if used as file names.
  for (const std::string& bad : {upper, good.substr(1), good + "0", std::string(64, 'g'),
                                 std::string("..%2F..%2Fhub.db"), std::string("%2E%2E"), std::string("")}) {
    for (const char* suffix : {"", "/upload", "/thumb"}) {
      const std::string path = "/v1/photos/" + bad + suffix;
      for (const char* method : {"GET", "DELETE", "PUT"}) {
        // DELETE is tried only on the photo itself, not on its upload or thumbnail path.
        if (std::string_view(method) == "DELETE" && *suffix) continue;
        const std::optional<std::string_view> body =
            std::string_view(method) == "PUT" ? std::optional<std::string_view>(kJpeg) : std::nullopt;
        const DataAnswer answer = c->data(method, path, {{"X-Total", "7"}, {"X-Offset", "0"}}, body);
        // Any 4xx will do, whether the path matches no route or its hash is refused; a 5xx would
        // mean that the bad hash got further than it should.
        EXPECT_GE(answer.status, 400) << method << " " << path;
        EXPECT_LT(answer.status, 500) << method << " " << path;
      }
    }
  }
  EXPECT_TRUE(hub.filesUnder("objects").empty());
  EXPECT_TRUE(hub.filesUnder("uploads").empty());
  // One of the paths above names hub.db, and DELETE was among the methods sent to it.
  EXPECT_TRUE(std::filesystem::exists(hub.folder() / "hub.db"));
}

// Makes one copy of each PhotoEndpoints test per engine, with engineName giving the suffix of its
// name. Without this line those tests would have no parameter to run with.
INSTANTIATE_TEST_SUITE_P(Engines, PhotoEndpoints, kEngines, engineName);

}  // namespace
}  // namespace lumisafe::testing
