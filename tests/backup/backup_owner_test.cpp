#include "common/json.hpp"
#include "store_file.hpp"
#include "sync_fixture.hpp"

#include <gmock/gmock.h>

namespace lumisafe::testing {
namespace {

class BackupOwnerTest : public SyncFixture {
 protected:
  BackupOwnerTest() {
    library->add(fakePhoto("A", "photo a", 2, "a.jpg"));
    library->add(fakePhoto("B", "photo b", 1, "b.jpg"));
  }
  int probes() const {
    int n = 0;
    for (const auto& request : hub.requests()) n += request.target.ends_with("/upload");
    return n;
  }
  int chunks() const {
    int n = 0;
    for (const auto& request : hub.requests())
      n += request.method == "PUT" && !request.target.ends_with("/thumb");
    return n;
  }
  Value storedOwner() const {
    return parseJson(readFile(sandbox / "backup.json")).value().value("owner", Value());
  }
};

// Backed up as one account, signed out, signed in as another: the second account's run must not take the
// first account's record for its own.
TEST_F(BackupOwnerTest, AnotherAccountStartsFromNothingAndTheSameOneKeepsItsRecord) {
  account = "anna@example.org";
  runBackup(*make());
  ASSERT_EQ(chunks(), 2);
  EXPECT_EQ(storedOwner(), (Value{{"hub", hub.url()}, {"pin", ""}, {"account", "anna@example.org"}}));

  // The same account again, in a new process: nothing to do.
  hub.clearRequests();
  auto sync = make();
  runBackup(*sync);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(sync->known().size(), 2u);

  // Another account: every asset is looked at again. This hub already holds the files, so the probe says so
  // and no byte of them goes twice.
  account = "boris@example.org";
  sync = make();
  runBackup(*sync);
  EXPECT_EQ(probes(), 2);
  EXPECT_EQ(chunks(), 0);
  EXPECT_EQ(sync->state(), (BackupState{false, 2, 2, 2, "", ""}));
  EXPECT_EQ(sync->known().size(), 2u);
  EXPECT_EQ(storedOwner()["account"], "boris@example.org");
  const Value stored = parseJson(readFile(sandbox / "backup.json")).value();
  EXPECT_EQ(stored["known"].size(), 2u);  // the members older versions read are as they were
  EXPECT_EQ(stored["last"], 1'700'000'000'123.5);
}

TEST_F(BackupOwnerTest, AClaimByAnotherOwnerForgetsEverythingShown) {
  library->add(FakePhotoLibrary::Entry{Asset{"X",
                                             MediaType::image,
                                             Date(std::chrono::seconds(0)),
                                             Date(std::chrono::seconds(0)),
                                             {{ResourceType::photo, "x.jpg", "public.jpeg"}}},
                                       {"x"},
                                       std::nullopt,
                                       true});
  account = "anna@example.org";
  auto sync = make();
  runBackup(*sync);
  ASSERT_EQ(sync->tally().failed, 1);
  ASSERT_NE(sync->lastRun(), 0);

  sync->claim({hub.url(), "", "anna@example.org"});  // the same owner signing in again changes nothing
  EXPECT_EQ(sync->known().size(), 2u);
  EXPECT_EQ(sync->state().total, 3);

  sync->claim({hub.url(), "", "boris@example.org"});
  EXPECT_TRUE(sync->known().empty());
  EXPECT_EQ(sync->lastRun(), 0);
  EXPECT_EQ(sync->state(), BackupState{});
  EXPECT_EQ(sync->tally(), RunTally{});

  // Another hub at the same address (set up anew, with a new certificate) is another owner too.
  account = "boris@example.org";
  runBackup(*sync);
  EXPECT_EQ(sync->known().size(), 2u);
  sync->claim({hub.url(), "another pin", "boris@example.org"});
  EXPECT_TRUE(sync->known().empty());
}

// A store written before owners were recorded belongs to whoever runs first; its record is kept.
TEST_F(BackupOwnerTest, AStoreWithoutAnOwnerIsTakenOver) {
  const std::string known =
      R"({"A|2":")" + sha256Hex("photo a") + R"(","B|1":")" + sha256Hex("photo b") + "\"}";
  writeFile(sandbox / "backup.json", R"({"known":)" + known + R"(,"last":5})");
  account = "anna@example.org";
  runBackup(*make());
  // Its hub was never checked: the run asks for the listing (this hub has none) and sends nothing.
  EXPECT_THAT(targets(), ::testing::ElementsAre("GET /v1/photos?limit=500"));
  EXPECT_EQ(storedOwner()["account"], "anna@example.org");
}

TEST(StoreOwnerTest, TheOwnerIsReadBackAndAMalformedOneIsNone) {
  Sandbox sandbox;
  const BackupOwner owner{"https://hub.example:8443", "ab12", "анна@example.org"};
  ASSERT_TRUE(saveStore(sandbox / "backup.json", {{{"K|1", "h"}}, 7, owner}));
  const StoreContents loaded = loadStore(sandbox / "backup.json");
  EXPECT_EQ(loaded.owner, owner);
  EXPECT_EQ(loaded.known.size(), 1u);
  EXPECT_EQ(loaded.lastRun, 7);

  for (const char* text : {R"({"known":{},"last":1})", R"({"known":{},"last":1,"owner":"anna"})",
                           R"({"known":{},"last":1,"owner":{"hub":"h","account":"a"}})"}) {
    writeFile(sandbox / "backup.json", text);
    EXPECT_FALSE(loadStore(sandbox / "backup.json").owner) << text;
  }
}

}  // namespace
}  // namespace lumisafe::testing
