/*
 * Checks how an address becomes an answer: first the separate steps, from address to decoded path,
 * from path to route and from path to a file in the web folder, then the router as a whole, with a
 * recorder taking its answers. The router tests share a sandbox of page files, two picture sources
 * that echo the kind and id they were asked for, and a worker pool. Answers come by way of the
 * loop, so a test has to turn it to see one.
 */
#include "bridge/scheme_router.hpp"
#include "common/manual_loop.hpp"
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace lumisafe {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;
using testing::writeFile;

// Records what the router answers for one request.
struct RecordingResponder : SchemeResponder {
  // Stays 0 until respond() is called, so a request that failed without a status can be told
  // apart.
  int status = 0;
  Headers headers;
  std::string body;
  // Counters rather than flags, so that a second ending would show as 2.
  int finished = 0, failed = 0;
  void respond(int s, const Headers& h) override { status = s, headers = h; }
  // Joined, since a body may come in several parts.
  void send(std::string_view b) override { body += b; }
  void finish() override { ++finished; }
  void fail() override { ++failed; }
  bool answered() const { return finished + failed > 0; }
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    // Tells an absent header from one with an empty value.
    return "(none)";
  }
};

TEST(SchemeRoute, Table) {
  using K = SchemeRoute::Kind;
  // Empty segments are dropped, so //orig//abc counts as orig and abc. A picture needs exactly two
  // parts and a known first one; lthumb and lorig give the kinds thumb and orig, but from the
  // local source. One part, three parts or another case, as in /Thumb, mean a page file.
  struct Case {
    const char* path;
    K kind;
    const char* pictureKind;
    const char* id;
  } cases[] = {
      {"/thumb/abc", K::HubPicture, "thumb", "abc"},
      {"/orig/abc/", K::HubPicture, "orig", "abc"},
      {"//orig//abc", K::HubPicture, "orig", "abc"},
      {"/lthumb/X~L0~001", K::LocalPicture, "thumb", "X~L0~001"},
      {"/lorig/X", K::LocalPicture, "orig", "X"},
      {"/thumb/abc/def", K::PageFile, "", ""},
      {"/thumb", K::PageFile, "", ""},
      {"/assets/app.js", K::PageFile, "", ""},
      {"/Thumb/abc", K::PageFile, "", ""},
      {"/", K::PageFile, "", ""},
  };
  for (const auto& c : cases) {
    SchemeRoute route = routeSchemePath(c.path);
    EXPECT_EQ(route.kind, c.kind) << c.path;
    EXPECT_EQ(route.pictureKind, c.pictureKind) << c.path;
    EXPECT_EQ(route.id, c.id) << c.path;
  }
}

// Paths come decoded and without dot segments; broken escapes and escaped NULs have no path.
TEST(SchemeRoute, UrlPathsAreDecoded) {
  // Escaped dots count as dot segments: /%2e%2e/x comes out as /x, and /a/../../x cannot climb
  // above the root. An address with no path gives an empty one, which is not the same as nullopt.
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"photo://app/", "/"},
      {"photo://app/thumb/abc~-_.9", "/thumb/abc~-_.9"},
      {"photo://app//orig//abc/", "//orig//abc/"},
      {"photo://app/a/./b", "/a/b"},
      {"photo://app/a/../../x", "/x"},
      {"photo://app/..", "/"},
      {"photo://app/.../x..", "/.../x.."},
      {"photo://app/%2e%2e/x", "/x"},
      {"photo://app/a%2Fb", "/a/b"},
      {"photo://app/a%20b?q=1#f", "/a b"},
      {"photo://APP/thumb/x", "/thumb/x"},
      {"PHOTO://app/thumb/x", "/thumb/x"},
      {"photo://app", ""},
      {"photo://app/%zz", std::nullopt},
      {"photo://app/%00", std::nullopt},
      {"no scheme", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schemeUrlPath(c.url), c.path) << c.url;
  }
}

// Only photo://app/ is the app: any other origin has no path of ours, whatever its path says.
TEST(SchemeRoute, OtherOriginsHaveNoPath) {
  for (const char* url : {"photo://other/thumb/x", "photo://evil.example/index.html", "https://app/index.html",
                          "http://app/", "file:///etc/passwd", "photo://app:8080/index.html",
                          "photo://user@app/index.html", "photo:///index.html", "photo:/index.html",
                          "photo://app.evil.example/", "data:text/html,x"}) {
    EXPECT_FALSE(schemeUrlPath(url)) << url;
  }
}

TEST(SchemeRoute, PageFilesStayInsideTheWebFolder) {
  const std::filesystem::path root = "/res/web";
  // /../web2/x is outside although its text begins with /res/web, so comparing plain prefixes
  // would not do. /../web/x leaves and comes back, so it is accepted. "/" stands for index.html,
  // but "/." and the empty path name no file.
  struct Case {
    const char* path;
    std::optional<std::string> file;
  } cases[] = {
      {"/", "/res/web/index.html"},
      {"/index.html", "/res/web/index.html"},
      {"/css/../app.css", "/res/web/app.css"},
      {"", std::nullopt},
      {"/..", std::nullopt},
      {"/../x", std::nullopt},
      {"/sub/../../x", std::nullopt},
      {"/../web2/x", std::nullopt},
      {"/../web/x", "/res/web/x"},
      {"/.", std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = pageFilePath(root, c.path);
    EXPECT_EQ(file ? std::optional<std::string>(file->string()) : std::nullopt, c.file) << c.path;
  }
}

class SchemeRouterTest : public ::testing::Test {
 protected:
  SchemeRouterTest() {
    writeFile(box / "web" / "index.html", "<!doctype html>");
    writeFile(box / "web" / "assets" / "app.js", "export {}");
    writeFile(box / "web" / "notes.zzqx", "?");
    writeFile(box / "web" / "LICENSE", "text");
    // Lies beside the web folder, as the target for paths that try to climb out of it.
    writeFile(box / "secret.txt", "outside");
    router = std::make_shared<SchemeRouter>(
        box / "web",
        [this](const std::string& kind, const std::string& id) -> std::optional<Picture> {
          ++fetches;
          // Two ids are special: "none" has no picture and "file" gives an open file instead of
          // bytes.
          if (id == "none") return std::nullopt;
          if (id == "file") {
            // Written by the test that asks for it, and it has to be there before the request.
            const auto path = box / "original.mov";
            auto file = std::make_shared<FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            return Picture{{}, "video/quicktime", std::move(file)};
          }
          return Picture{"hub:" + kind + ":" + id, "image/jpeg"};
        },
        [](const std::string& kind, const std::string& id) -> std::optional<Picture> {
          return Picture{"local:" + kind + ":" + id, "image/jpeg"};
        },
        pool, loop);
  }

  std::shared_ptr<RecordingResponder> get(const std::string& url, SchemeRouter::RequestId id = 1) {
    auto responder = std::make_shared<RecordingResponder>();
    router->start(id, url, responder);
    // A request that gets no answer ends the wait after 5 seconds with both counters at 0, for the
    // caller to notice.
    loop.runUntil([&] { return responder->answered(); }, 5s);
    return responder;
  }

  // Members are destroyed in reverse order: the router's pointer goes first, then the pool, and
  // only then the loop and the sandbox they work with.
  Sandbox box;
  ManualLoop loop;
  WorkerPool pool{2};
  // Atomic because the test reads it while a worker may be raising it.
  std::atomic<int> fetches = 0;
  std::shared_ptr<SchemeRouter> router;
};

TEST_F(SchemeRouterTest, PageFilesWithTheirTypes) {
  // An unknown ending is sent as application/octet-stream. %61 is "a", so the last address names
  // the same file as the fourth.
  struct Case {
    const char* url;
    const char* body;
    const char* type;
  } cases[] = {
      {"photo://app/", "<!doctype html>", "text/html"},
      {"photo://app/index.html", "<!doctype html>", "text/html"},
      {"photo://app/index.html?x=1", "<!doctype html>", "text/html"},
      {"photo://app/assets/app.js", "export {}", "application/javascript"},
      {"photo://app/notes.zzqx", "?", "application/octet-stream"},
      {"photo://app/assets/%61pp.js", "export {}", "application/javascript"},
  };
  for (const auto& c : cases) {
    auto r = get(c.url);
    EXPECT_EQ(r->status, 200) << c.url;
    EXPECT_EQ(r->body, c.body) << c.url;
    EXPECT_EQ(r->header("Content-Type"), c.type) << c.url;
    // Page files carry no cache lifetime, unlike pictures: Content-Type is their only header.
    EXPECT_EQ(r->header("Cache-Control"), "(none)") << c.url;
    EXPECT_EQ(r->headers.size(), 1u) << c.url;
  }
}

TEST_F(SchemeRouterTest, MissingOrOutsideIsTheOneFailure) {
  // A missing file, a folder, a way out of the web folder and a foreign origin all end in one
  // fail() with no status, so the page cannot tell them apart.
  for (const char* url : {"photo://app", "photo://app/missing.html", "photo://app/assets", "photo://app/../secret.txt",
                          "photo://app/%2e%2e/secret.txt", "photo://app/assets/..%2f..%2fsecret.txt",
                          "photo://app/thumb/abc/def", "photo://elsewhere/index.html", "https://evil.example/",
                          "photo://evil.example/thumb/abc"}) {
    auto r = get(url);
    EXPECT_EQ(r->failed, 1) << url;
    EXPECT_EQ(r->finished, 0) << url;
    EXPECT_EQ(r->status, 0) << url;
  }
}

TEST_F(SchemeRouterTest, PicturesWithTheirCacheLifetimes) {
  auto hub = get("photo://app/thumb/abc");
  EXPECT_EQ(hub->body, "hub:thumb:abc");
  // A hub picture may be kept for a day, 86400 seconds, and a local one for an hour, 3600.
  EXPECT_EQ(hub->header("Cache-Control"), "max-age=86400");
  EXPECT_EQ(hub->header("Content-Type"), "image/jpeg");
  auto local = get("photo://app/lorig/A~L0~001");
  EXPECT_EQ(local->body, "local:orig:A~L0~001");
  EXPECT_EQ(local->header("Cache-Control"), "max-age=3600");
  auto missing = get("photo://app/orig/none");
  EXPECT_EQ(missing->failed, 1);
}

// An original comes as a file, longer than one read, and goes out as its bytes.
TEST_F(SchemeRouterTest, OriginalsAreSentFromTheirFiles) {
  std::string bytes(9u << 20, '\0');
  // The pattern repeats every 251 bytes (0, 131, 11 and so on), which does not line up with blocks
  // sized in powers of two, so a block lost, doubled or out of place would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  writeFile(box / "original.mov", bytes);
  auto r = get("photo://app/orig/file");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "video/quicktime");
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(r->body == bytes);
}

TEST_F(SchemeRouterTest, StoppedPictureGetsNoAnswer) {
  auto responder = std::make_shared<RecordingResponder>();
  router->start(7, "photo://app/thumb/abc", responder);
  // The loop has not turned since start(), so no answer can have come through it yet.
  router->stop(7);
  // Time for the fetch to end and its result to pass through the loop. The next wait can only run
  // out, and gives a late answer 50 ms more to show itself.
  loop.runUntil([&] { return fetches == 1 && loop.pending() == 0; }, 5s);
  loop.runUntil([] { return false; }, 50ms);
  EXPECT_FALSE(responder->answered());
  // The same identity used again later is answered normally: nothing of the stop lingers.
  EXPECT_EQ(get("photo://app/thumb/abc", 7)->finished, 1);
}

}  // namespace
}  // namespace lumisafe
