#include "common/json.hpp"
#include "sync_fixture.hpp"

#include <gmock/gmock.h>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kFirstPage[] = "/v1/photos?limit=500";

// Three photos backed up, and a hub whose listing of originals the test writes page by page.
class HubCheckTest : public SyncFixture {
 public:
  HubCheckTest() {
    for (const char* id : {"A", "B", "C"}) library->add(fakePhoto(id, std::string("photo ") + id, 100));
  }
  std::shared_ptr<PhotoSync> backedUp() {
    auto sync = make();
    runBackup(*sync);
    EXPECT_EQ(sync->known().size(), 3u);
    hub.clearRequests();
    return sync;
  }
  static std::string sha(const char* id) { return sha256Hex(std::string("photo ") + id); }
  static std::string key(const char* id) { return assetKey(id, Date(std::chrono::seconds(100))); }
  // One page of the listing at `target`, holding `ids`, pointing on to `next` unless it is empty.
  void page(const std::string& target, const std::vector<std::string>& ids, const std::string& next = "") {
    Value items = Value::array();
    for (const std::string& id : ids)
      items.push_back(Value{{"sha", sha(id.c_str())}, {"name", id + ".jpg"}, {"taken", 0}, {"size", 7}});
    Value body{{"items", items}};
    if (!next.empty()) body["next"] = next;
    hub.reply("GET", target, Reply{200, toJson(body)});
  }
  std::vector<std::string> listings() const {
    std::vector<std::string> found;
    for (const std::string& target : targets())
      if (target.starts_with("GET /v1/photos?")) found.push_back(target);
    return found;
  }
};

// The listing is read to its end, across pages; what the hub lacks is forgotten and asked about again by the
// next run, and the time of the check is kept.
TEST_F(HubCheckTest, WhatTheHubLacksIsForgottenAndSentAgain) {
  auto sync = backedUp();
  const double firstCheck = sync->hubCheckedAt();  // nothing was backed up yet: nothing to ask the hub
  EXPECT_EQ(firstCheck, now.load());
  page(kFirstPage, {"A", "X"}, "page 2/of 2");
  page(std::string(kFirstPage) + "&cursor=page%202%2Fof%202", {"C"});
  now = now + 1000;

  const HubCheck checked = sync->checkHub();
  EXPECT_EQ(checked.outcome, HubCheck::Outcome::checked);
  EXPECT_EQ(checked.missing, 1);
  EXPECT_EQ(checked.error, "");
  EXPECT_THAT(listings(),
              ElementsAre("GET /v1/photos?limit=500", "GET /v1/photos?limit=500&cursor=page%202%2Fof%202"));
  EXPECT_FALSE(sync->knownHash(key("B")));
  EXPECT_EQ(sync->knownHash(key("A")), sha("A"));
  EXPECT_EQ(sync->hubCheckedAt(), now.load());
  // Kept across a restart, store and time of the check alike.
  EXPECT_FALSE(make()->knownHash(key("B")));
  EXPECT_EQ(make()->hubCheckedAt(), now.load());

  // The next run, within the day, lists nothing and asks about B alone.
  hub.clearRequests();
  runBackup(*sync);
  EXPECT_THAT(listings(), ElementsAre());
  EXPECT_EQ(requestsOf("GET").size(), 1u);
  EXPECT_EQ(requestsOf("GET")[0].target, "/v1/photos/" + sha("B") + "/upload");
  EXPECT_EQ(sync->knownHash(key("B")), sha("B"));

  // After a sign-in the run checks first and sends in the same run what the hub lacks.
  page(kFirstPage, {"A", "B"});
  sync->checkHubAtNextRun();
  EXPECT_EQ(sync->hubCheckedAt(), 0);
  hub.clearRequests();
  runBackup(*sync);
  EXPECT_THAT(listings(), ElementsAre("GET /v1/photos?limit=500"));
  EXPECT_EQ(requestsOf("GET").back().target, "/v1/photos/" + sha("C") + "/upload");
  EXPECT_EQ(sync->known().size(), 3u);

  // A day on, the run checks again by itself.
  hub.clearRequests();
  now = now + 24 * 60 * 60 * 1000.0;
  runBackup(*sync);
  EXPECT_THAT(listings(), ElementsAre("GET /v1/photos?limit=500"));
}

// A listing that cannot be read whole, or none at all (an older hub), changes nothing: every asset stays
// backed up and the check is tried again.
TEST_F(HubCheckTest, AListingThatFailsOrIsMissingChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(HubCheckTest&)> set;
    HubCheck::Outcome outcome;
    std::size_t pages;  // listing requests one check makes
  };
  const std::string second = std::string(kFirstPage) + "&cursor=b";
  const std::vector<Case> cases = {
      {"no listing on an older hub",
       [](HubCheckTest& t) {
         t.hub.reply("GET", kFirstPage, Reply{404, "{}"});
       },
       HubCheck::Outcome::notOffered, 1},
      {"a server error",
       [](HubCheckTest& t) {
         t.hub.reply("GET", kFirstPage, Reply{500, "{}"});
       },
       HubCheck::Outcome::failed, 1},
      {"no JSON",
       [](HubCheckTest& t) {
         t.hub.reply("GET", kFirstPage, Reply{200, "<html>"});
       },
       HubCheck::Outcome::failed, 1},
      {"items that are no list",
       [](HubCheckTest& t) {
         t.hub.reply("GET", kFirstPage, Reply{200, R"({"items":{}})"});
       },
       HubCheck::Outcome::failed, 1},
      {"a connection cut",
       [](HubCheckTest& t) {
         Reply cut{200, R"({"items":[]})"};
         cut.drop = true;
         t.hub.reply("GET", kFirstPage, cut);
       },
       HubCheck::Outcome::failed, 1},
      {"a second page that fails",
       [second](HubCheckTest& t) {
         t.page(kFirstPage, {"A"}, "b");
         t.hub.reply("GET", second, Reply{503, "{}"});
       },
       HubCheck::Outcome::failed, 2},
      {"cursors that go round",
       [second](HubCheckTest& t) {
         t.page(kFirstPage, {"A"}, "b");
         t.page(second, {"C"}, "b");
       },
       HubCheck::Outcome::failed, 2},
      {"a 404 after the first page",
       [second](HubCheckTest& t) {
         t.page(kFirstPage, {"A"}, "b");
         t.hub.reply("GET", second, Reply{404, "{}"});
       },
       HubCheck::Outcome::failed, 2},
  };
  auto sync = backedUp();
  const auto known = sync->known();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double checkedAt = sync->hubCheckedAt();
    c.set(*this);
    const HubCheck checked = sync->checkHub();
    EXPECT_EQ(checked.outcome, c.outcome);
    EXPECT_EQ(checked.missing, 0);
    EXPECT_EQ(checked.error.empty(), c.outcome != HubCheck::Outcome::failed) << checked.error;
    EXPECT_EQ(sync->known(), known);
    EXPECT_EQ(sync->hubCheckedAt(), checkedAt);
    // A run due to check that cannot goes on as ever, sending nothing.
    sync->checkHubAtNextRun();
    hub.clearRequests();
    runBackup(*sync);
    EXPECT_EQ(listings().size(), c.pages);
    EXPECT_THAT(requestsOf("PUT"), ElementsAre());
    EXPECT_EQ(sync->known(), known);
    EXPECT_EQ(sync->hubCheckedAt(), 0);
    hub.clearRequests();
  }
}

}  // namespace
}  // namespace lumisafe::testing
