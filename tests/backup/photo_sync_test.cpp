#include "store_journal.hpp"
#include "common/json.hpp"
#include "sync_fixture.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <deque>
#include <future>
#include <regex>
#include <thread>
#include <tuple>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kSomeFailed[] = "Часть снимков не отправилась, попробую ещё";
constexpr char kOutOfSpace[] = "На сервере не хватает места";

std::string content(std::size_t size, char seed) {
  std::string bytes(size, seed);
  for (std::size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

class PhotoSyncTest : public SyncFixture {};

TEST_F(PhotoSyncTest, FirstRunSendsEveryAssetNewestFirstAndRecordsIt) {
  const std::string big = content(4194304 + 1, 'b');
  library->add(fakePhoto("OLD/L0/001", "old bytes", 1000, "old.jpg"));
  library->add(fakePhoto("NEW/L0/001", big, 3000, "Море 1.jpg"));
  library->add(fakePhoto("MID/L0/001", "mid bytes", 2000, "mid.jpg"));
  auto sync = make();
  runBackup(*sync);

  const std::string n = sha256Hex(big), m = sha256Hex("mid bytes"), o = sha256Hex("old bytes");
  EXPECT_THAT(targets(), ElementsAre("GET /v1/photos/" + n + "/upload", "PUT /v1/photos/" + n,
                                     "PUT /v1/photos/" + n, "PUT /v1/photos/" + n + "/thumb",
                                     "GET /v1/photos/" + m + "/upload", "PUT /v1/photos/" + m,
                                     "PUT /v1/photos/" + m + "/thumb", "GET /v1/photos/" + o + "/upload",
                                     "PUT /v1/photos/" + o, "PUT /v1/photos/" + o + "/thumb"));
  const auto chunks = requestsOf("PUT");
  EXPECT_EQ(chunks[0].body.size(), 4194304u);
  EXPECT_EQ(chunks[1].body.size(), 1u);
  EXPECT_EQ(chunks[0].header("X-Taken"), "3000000");
  EXPECT_EQ(chunks[0].header("X-Mime"), "image/jpeg");
  EXPECT_EQ(chunks[0].header("X-Device"), "Ноутбук Ивана");
  EXPECT_EQ(chunks[2].header("Content-Type"), "image/jpeg");  // the thumbnail
  EXPECT_EQ(uploads.stored(n)->bytes, big);
  EXPECT_TRUE(uploads.stored(o)->complete);

  const std::map<std::string, std::string> known = {
      {"NEW/L0/001|3000", n}, {"MID/L0/001|2000", m}, {"OLD/L0/001|1000", o}};
  EXPECT_EQ(sync->known(), known);
  EXPECT_EQ(sync->knownHash("MID/L0/001|2000"), m);
  EXPECT_EQ(sync->knownHash("MID/L0/001|2001"), std::nullopt);
  EXPECT_EQ(sync->state(), (BackupState{false, 3, 3, 3, "", ""}));
  EXPECT_EQ(sync->tally(), (RunTally{0, static_cast<std::int64_t>(big.size()) + 9 + 9}));
  EXPECT_EQ(sync->lastRun(), 1'700'000'000'123.5);
  EXPECT_EQ(supplied.load(), 1);
  const std::optional<Value> stored = parseJson(readFile(sandbox / "backup.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["known"], Value(known));
  EXPECT_EQ((*stored)["last"], 1'700'000'000'123.5);
  // Every exported file was deleted.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));
}

TEST_F(PhotoSyncTest, ASecondRunSendsNothing) {
  for (int i = 0; i < 4; ++i)
    library->add(fakePhoto("A" + std::to_string(i), "x" + std::to_string(i), 100 + i));
  auto sync = make();
  runBackup(*sync);
  const auto known = sync->known();
  hub.clearRequests();
  const int exports = library->exports(), pictures = library->pictures();
  now = 1'800'000'000'000.0;

  runBackup(*sync);
  // More than a day on, the run asks the hub for its listing (this one has none), and sends nothing.
  EXPECT_THAT(targets(), ::testing::ElementsAre("GET /v1/photos?limit=500"));
  EXPECT_EQ(library->exports(), exports);
  EXPECT_EQ(library->pictures(), pictures);
  EXPECT_EQ(sync->state(), (BackupState{false, 4, 4, 0, "", ""}));
  EXPECT_EQ(sync->known(), known);
  EXPECT_EQ(sync->lastRun(), 1'800'000'000'000.0);

  // A new object over the same store knows the same.
  EXPECT_EQ(make()->known(), known);
}

// An asset the library lists twice is sent once: by its second turn it is backed up. One backed up before the
// run is neither exported nor part of the bytes to send.
TEST_F(PhotoSyncTest, AnAssetListedTwiceIsSentOnce) {
  library->add(fakePhoto("KEPT/L0/001", "kept", 100));
  auto sync = make();
  runBackup(*sync);
  hub.clearRequests();
  const int exports = library->exports();

  library->add(fakePhoto("TWICE/L0/001", "twice", 200));
  library->add(fakePhoto("TWICE/L0/001", "twice", 200));
  runBackup(*sync);
  const std::string twice = sha256Hex("twice");
  EXPECT_THAT(targets(), ElementsAre("GET /v1/photos/" + twice + "/upload", "PUT /v1/photos/" + twice,
                                     "PUT /v1/photos/" + twice + "/thumb"));
  EXPECT_EQ(library->exports(), exports + 1);
  EXPECT_EQ(sync->state(), (BackupState{false, 3, 3, 1, "", ""}));
  EXPECT_EQ(sync->transfer().bytesTotal, 10);
  EXPECT_EQ(sync->knownHash("TWICE/L0/001|200"), twice);
}

// With a main loop that keeps up, a progress call follows the listing and every third asset.
TEST_F(PhotoSyncTest, NotifiesAtTheStartWithTheCountEveryThirdAssetAndTheEnd) {
  for (int i = 0; i < 7; ++i)
    library->add(fakePhoto("A" + std::to_string(i), "x" + std::to_string(i), 100 + i));
  auto sync = make();
  // Each export waits until the loop has run what was queued before it.
  library->beforeExport([this](const Asset&, const std::filesystem::path&) {
    std::promise<void> drained;
    loop.post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  });
  runBackup(*sync);
  // The start, the count as soon as the library is listed, every third asset, the end.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], (BackupState{true, 0, 0, 0, "", ""}));
  EXPECT_EQ(seen[1].total, 7);
  EXPECT_EQ(seen[1].done, 0);
  EXPECT_EQ(seen[2].done, 3);
  EXPECT_EQ(seen[3].done, 6);
  EXPECT_EQ(seen[4], (BackupState{false, 7, 7, 7, "", ""}));
}

// A main loop the test runs one task at a time, when it chooses.
class HeldLoop final : public MainLoop {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  TimerId postAfter(std::chrono::milliseconds, Task task) override {
    post(std::move(task));
    return 0;
  }
  // Time stands still here: a repeating task never comes due.
  TimerId every(std::chrono::milliseconds, Task) override { return 0; }
  void cancel(TimerId) override {}

  // Waits up to ten seconds for `count` tasks to be queued; says how many are.
  std::size_t waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::seconds(10), [&] { return tasks_.size() >= count; });
    return tasks_.size();
  }
  void runAll() {
    std::deque<Task> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(tasks_);
    }
    for (auto& task : due) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
};

// A loop that falls behind gets one progress call for all that happened meanwhile, not one per three assets.
TEST_F(PhotoSyncTest, ProgressCallsDoNotPileUpWhileTheLoopIsBusy) {
  std::map<std::string, std::string> known;
  for (int i = 0; i < 30; ++i) {
    library->add(fakePhoto("A" + std::to_string(i), "x", 100 + i));
    known["A" + std::to_string(i) + "|" + std::to_string(100 + i)] = "hash";
  }
  writeFile(sandbox / "backup.json", toJson(Value{{"known", known}, {"last", 1}}));
  HeldLoop held;
  PhotoSync sync(
      sandbox / "backup.json", [this] { return client; }, held, library, authorization, nullptr,
      PhotoSyncOptions{sandbox.path(), [] { return 2.0; }, "d"});
  int calls = 0;
  sync.setChanged([&calls] { ++calls; });
  std::thread worker([&] { sync.run(); });
  ASSERT_EQ(held.waitFor(1), 1u);  // the first call, which the run waits for
  held.runAll();
  // The run goes through all thirty assets while the loop stands still, then waits for its last call.
  for (int i = 0; i < 2000 && sync.state().running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sync.state().done, 30);
  EXPECT_EQ(held.waitFor(2), 2u);  // one progress call, and the last one
  held.runAll();
  worker.join();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sync.state(), (BackupState{false, 30, 30, 0, "", ""}));
}

TEST_F(PhotoSyncTest, AnEmptyLibraryStillEndsTheRunProperly) {
  auto sync = make();
  runBackup(*sync);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(sync->state(), (BackupState{false, 0, 0, 0, "", ""}));
  EXPECT_EQ(sync->lastRun(), 1'700'000'000'123.5);
  EXPECT_EQ(parseJson(readFile(sandbox / "backup.json")),
            (Value{{"known", Value::object()},
                   {"last", 1'700'000'000'123.5},
                   {"owner", {{"hub", hub.url()}, {"pin", ""}, {"account", ""}}}}));
}

TEST_F(PhotoSyncTest, DoesNotStartWithoutAClientOrPermission) {
  struct Case {
    bool signedIn;
    LibraryAccess access;
    bool runs;
  } cases[] = {
      {false, LibraryAccess::authorized, false}, {true, LibraryAccess::notDetermined, false},
      {true, LibraryAccess::denied, false},      {true, LibraryAccess::restricted, false},
      {true, LibraryAccess::limited, true},      {true, LibraryAccess::authorized, true},
  };
  library->add(fakePhoto("A", "a", 1));
  for (const auto& c : cases) {
    signedIn = c.signedIn;
    authorization->set(c.access);
    seen.clear();
    std::filesystem::remove(sandbox / "backup.json");
    auto sync = make();
    const int fetches = library->fetches();
    runBackup(*sync);
    EXPECT_EQ(library->fetches() - fetches, c.runs ? 1 : 0);
    EXPECT_EQ(seen.size(), c.runs ? 3u : 0u);  // the start, the count, the end
    EXPECT_EQ(std::filesystem::exists(sandbox / "backup.json"), c.runs);
    if (!c.runs) {
      EXPECT_EQ(sync->state(), BackupState{});
    }
  }
}

TEST_F(PhotoSyncTest, TwoRunsAtOnceMakeOneRun) {
  library->add(fakePhoto("A", "a", 1));
  std::promise<void> exporting, release;
  std::shared_future<void> released = release.get_future().share();
  library->beforeExport([&](const Asset&, const std::filesystem::path&) {
    exporting.set_value();
    released.wait();
  });
  auto sync = make();
  std::atomic<bool> first{false};
  pool.submit([&] {
    sync->run();
    first = true;
  });
  auto started = exporting.get_future();
  ASSERT_TRUE(
      loop.runUntil([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    std::chrono::seconds(30)));
  sync->run();  // returns at once: a run is going
  EXPECT_EQ(library->fetches(), 1);
  release.set_value();
  ASSERT_TRUE(loop.runUntil([&] { return first.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(sync->state().uploaded, 1);
  EXPECT_EQ(library->fetches(), 1);
}

TEST_F(PhotoSyncTest, ChoosesTheResourceByType) {
  using T = ResourceType;
  struct Case {
    std::vector<int> types;
    const char* chosen;  // name of the resource sent, null: none
  } cases[] = {
      {{1}, "r0"},       {{7, 5}, "r1"}, {{9, 1, 2}, "r1"},    {{2, 1}, "r0"}, {{6, 5}, "r0"},
      {{5, 6, 2}, "r2"}, {{7}, nullptr}, {{9, 3, 4}, nullptr}, {{}, nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    FakePhotoLibrary::Entry entry;
    entry.asset.localIdentifier = "R" + std::to_string(index++);
    entry.asset.mediaType = MediaType::image;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      entry.asset.resources.push_back({static_cast<T>(c.types[i]), "r" + std::to_string(i), "image/png"});
      entry.contents.push_back(entry.asset.localIdentifier + "/r" + std::to_string(i));
    }
    library->add(entry);
  }
  auto sync = make();
  runBackup(*sync);
  const auto known = sync->known();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "R" + std::to_string(i) + "|0";
    if (!cases[i].chosen) {
      EXPECT_FALSE(known.contains(key)) << key;
      continue;
    }
    ASSERT_TRUE(known.contains(key)) << key;
    EXPECT_EQ(known.at(key), sha256Hex("R" + std::to_string(i) + "/" + cases[i].chosen)) << key;
  }
  // An asset without a usable resource is neither sent nor a failure.
  EXPECT_EQ(sync->state(), (BackupState{false, 9, 9, 6, "", ""}));
}

TEST_F(PhotoSyncTest, SendsTheRegisteredMimeTypeAndTheTakenTime) {
  struct Case {
    const char* typeIdentifier;
    MediaType mediaType;
    std::optional<std::int64_t> createdMs;
    const char* mime;
    const char* taken;
    std::optional<int> offset;  // the zone it was taken in
    const char* sentOffset;     // X-Taken-Offset; "" when not sent
  } cases[] = {
      {"image/png", MediaType::image, 1500, "image/png", "1500", std::nullopt, ""},
      {"video/quicktime", MediaType::video, -1500, "video/quicktime", "-1500", -300, "-300"},
      {"image/pjpeg", MediaType::image, 0, "image/jpeg", "0", 0, "0"},
      {"public.heic", MediaType::image, std::nullopt, "image/jpeg", "0", std::nullopt, ""},
      {"com.apple.quicktime-movie", MediaType::video, 1, "video/mp4", "1", 540, "540"},
      {"", MediaType::audio, 2, "image/jpeg", "2", std::nullopt, ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    FakePhotoLibrary::Entry entry;
    entry.asset.localIdentifier = "M" + std::to_string(index++);
    entry.asset.mediaType = c.mediaType;
    if (c.createdMs) entry.asset.creationDate = Date(std::chrono::milliseconds(*c.createdMs));
    entry.asset.creationOffset = c.offset;
    entry.asset.resources.push_back({ResourceType::photo, "file", c.typeIdentifier});
    entry.contents.push_back(entry.asset.localIdentifier);
    library->add(entry);
  }
  auto sync = make();
  runBackup(*sync);
  std::map<std::string, std::tuple<std::string, std::string, std::string>> sent;  // hash -> mime, taken, zone
  for (const auto& chunk : requestsOf("PUT")) {
    if (chunk.has("X-Mime"))
      sent[chunk.target.substr(11)] = {chunk.header("X-Mime"), chunk.header("X-Taken"),
                                       chunk.has("X-Taken-Offset") ? chunk.header("X-Taken-Offset") : ""};
  }
  for (int i = 0; i < index; ++i) {
    const auto& c = cases[i];
    const std::tuple<std::string, std::string, std::string> expected(c.mime, c.taken, c.sentOffset);
    EXPECT_EQ(sent[sha256Hex("M" + std::to_string(i))], expected) << c.typeIdentifier;
  }
}

TEST_F(PhotoSyncTest, ExportsToAFreshTemporaryFileAndDeletesIt) {
  library->add(fakePhoto("A", "a", 3, "Море 1.jpg"));
  library->add(fakePhoto("B", "b", 2, std::string(250, 'n') + ".jpg"));
  library->add(fakePhoto("C", "c", 1, "failing.jpg"));
  std::vector<std::filesystem::path> used;
  library->beforeExport([&](const Asset& asset, const std::filesystem::path& to) {
    used.push_back(to);
    if (asset.localIdentifier == "C") library->remove("C");  // its export then fails
  });
  auto sync = make();
  runBackup(*sync);
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(used[0].parent_path(), sandbox / "tmp");
  EXPECT_TRUE(std::regex_match(
      used[0].filename().string(),
      std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-Море 1\\.jpg")));
  // A name too long for one path component keeps its end, so the export can still be written.
  EXPECT_EQ(used[1].filename().string().size(), 255u);
  EXPECT_TRUE(used[1].filename().string().ends_with("nnnn.jpg"));
  EXPECT_NE(used[0].filename().string().substr(0, 36), used[2].filename().string().substr(0, 36));
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));
  // A failed export is a failure without a message.
  EXPECT_EQ(sync->state(), (BackupState{false, 3, 3, 2, "", ""}));
}

TEST_F(PhotoSyncTest, ThumbnailsAreAskedForAtCoverSizeAndNeverFailTheAsset) {
  auto withPicture = fakePhoto("A", "a", 3);
  auto withoutPicture = fakePhoto("B", "b", 2);
  withoutPicture.picture = std::nullopt;
  library->add(withPicture);
  library->add(withoutPicture);
  library->add(fakePhoto("C", "c", 1));
  hub.reply("PUT", "/v1/photos/" + sha256Hex("c") + "/thumb", {500, "{}"});
  auto sync = make();
  runBackup(*sync);
  for (const PictureRequest& request : library->pictureRequests()) {
    EXPECT_EQ(request.side, 480);
    EXPECT_EQ(request.mode, ContentMode::aspectFill);
    EXPECT_EQ(request.quality, 80);
  }
  EXPECT_EQ(uploads.stored(sha256Hex("a"))->thumbnail, "\xFF\xD8picture");
  EXPECT_FALSE(uploads.stored(sha256Hex("b"))->thumbnail);
  EXPECT_EQ(sync->known().size(), 3u);
  EXPECT_EQ(sync->state().error, "");
}

// The thumbnail is asked for before the export, so that decoding the picture overlaps copying, hashing and
// sending the file; an asset whose export fails still fails, and its thumbnail goes nowhere.
TEST_F(PhotoSyncTest, TheThumbnailIsMadeWhileTheFileIsExported) {
  auto failing = fakePhoto("C", "c", 3);
  failing.exportFails = true;
  library->add(failing);
  library->add(fakePhoto("A", "a", 2));
  library->add(fakePhoto("B", "b", 1));
  std::vector<bool> pictureAskedDuringExport;
  library->beforeExport([&](const Asset&, const std::filesystem::path&) {
    // One picture for each asset before this one, and this asset's own once its thumbnail is under way.
    const int earlier = static_cast<int>(pictureAskedDuringExport.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (library->pictures() <= earlier && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pictureAskedDuringExport.push_back(library->pictures() > earlier);
  });
  auto sync = make();
  runBackup(*sync);
  EXPECT_EQ(pictureAskedDuringExport, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(uploads.stored(sha256Hex("c")));
  EXPECT_EQ(uploads.stored(sha256Hex("a"))->thumbnail, "\xFF\xD8picture");
  EXPECT_EQ(uploads.stored(sha256Hex("b"))->thumbnail, "\xFF\xD8picture");
  EXPECT_EQ(sync->state(), (BackupState{false, 3, 3, 2, "", ""}));
  EXPECT_EQ(sync->tally().failed, 1);
}

TEST_F(PhotoSyncTest, AFileTheHubHoldsIsRecordedWithoutSendingIt) {
  library->add(fakePhoto("A", "already there", 1));
  uploads.hold(sha256Hex("already there"), "already there", true);
  auto sync = make();
  runBackup(*sync);
  const std::string path = "/v1/photos/" + sha256Hex("already there");
  EXPECT_THAT(targets(), ElementsAre("GET " + path + "/upload", "PUT " + path + "/thumb"));
  EXPECT_EQ(sync->state(), (BackupState{false, 1, 1, 1, "", ""}));
  EXPECT_TRUE(sync->known().contains("A|1"));
}

TEST_F(PhotoSyncTest, TheFirstFailureSetsTheMessageAndOutOfSpaceReplacesIt) {
  library->add(fakePhoto("A", "a", 4));
  library->add(fakePhoto("B", "b", 3));
  library->add(fakePhoto("C", "c", 2));
  library->add(fakePhoto("D", "d", 1));
  hub.reply("GET", "/v1/photos/" + sha256Hex("a") + "/upload", {500, "{}"});
  hub.reply("GET", "/v1/photos/" + sha256Hex("b") + "/upload", {404, "{}"});
  auto sync = make();
  std::vector<std::string> errors;
  library->beforeExport(
      [&](const Asset&, const std::filesystem::path&) { errors.push_back(sync->state().error); });
  hub.reply("PUT", "/v1/photos/" + sha256Hex("c"), {507, "{}"});
  runBackup(*sync);
  EXPECT_THAT(errors, ElementsAre("", kSomeFailed, kSomeFailed, kOutOfSpace));
  EXPECT_EQ(sync->state(), (BackupState{false, 4, 4, 1, "", kOutOfSpace}));
  EXPECT_EQ(sync->tally(), (RunTally{3,
                                     1,
                                     0,
                                     {{"IMG.jpg", "сервер отказал"},
                                      {"IMG.jpg", "сервер отказал"},
                                      {"IMG.jpg", "на сервере нет места"}},
                                     3}));
  EXPECT_EQ(sync->known().size(), 1u);
  EXPECT_EQ(sync->lastRun(), 1'700'000'000'123.5);  // set even with failures

  // The next run starts without a message and ends without one when nothing fails.
  hub.reply("GET", "/v1/photos/" + sha256Hex("a") + "/upload", {200, "{}"});
  hub.reply("GET", "/v1/photos/" + sha256Hex("b") + "/upload", {200, "{}"});
  hub.reply("PUT", "/v1/photos/" + sha256Hex("c"), {201, "{}"});
  runBackup(*sync);
  EXPECT_EQ(sync->state(), (BackupState{false, 4, 4, 3, "", ""}));
  EXPECT_EQ(sync->tally(), (RunTally{0, 3}));  // counted afresh for every run
}

TEST_F(PhotoSyncTest, StopDuringAChunkEndsTheRunAfterIt) {
  writeFile(sandbox / "backup.json", R"({"known":{},"last":42})");
  const std::string big = content(3 * 4194304, 'z');
  library->add(fakePhoto("A", "a", 3));
  library->add(fakePhoto("B", big, 2));
  library->add(fakePhoto("C", "c", 1));
  auto sync = make();
  uploads.onChunk([&](const RecordedRequest& request) {
    if (request.body.size() == 4194304) sync->stop();
  });
  runBackup(*sync);
  const std::string a = "/v1/photos/" + sha256Hex("a"), b = "/v1/photos/" + sha256Hex(big);
  EXPECT_THAT(targets(), ElementsAre("GET " + a + "/upload", "PUT " + a, "PUT " + a + "/thumb",
                                     "GET " + b + "/upload", "PUT " + b));
  EXPECT_EQ(sync->state(), (BackupState{false, 3, 2, 1, "", ""}));
  EXPECT_EQ(sync->tally(), (RunTally{0, 1 + 4194304}));  // a stop is no failure
  EXPECT_EQ(sync->lastRun(), 42);
  EXPECT_EQ(parseJson(readFile(sandbox / "backup.json")),
            (Value{{"known", {{"A|3", sha256Hex("a")}}},
                   {"last", 42},
                   {"owner", {{"hub", hub.url()}, {"pin", ""}, {"account", ""}}}}));
  // The start and the end; a large chunk going up on a slow machine adds a notice a second of its bytes.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front().running);
  EXPECT_FALSE(seen.back().running);
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));

  // A stop between runs does not touch the next run.
  sync->stop();
  uploads.onChunk({});
  runBackup(*sync);
  EXPECT_EQ(sync->state(), (BackupState{false, 3, 3, 2, "", ""}));
  EXPECT_EQ(uploads.stored(sha256Hex(big))->bytes, big);
  EXPECT_EQ(sync->lastRun(), 1'700'000'000'123.5);
}

// What a restart would find (the store file and its journal) as each asset is exported shows when records were
// written: after the 10th and the 20th upload, and at the end, when the journal is folded into the store.
TEST_F(PhotoSyncTest, SavesAfterEveryTenthUploadAndAtTheEnd) {
  for (int i = 0; i < 25; ++i)
    library->add(fakePhoto("A" + std::to_string(i), "x" + std::to_string(i), 1000 - i));
  auto sync = make();
  std::vector<std::size_t> storedAtExport;
  library->beforeExport([&](const Asset&, const std::filesystem::path&) {
    StoreContents stored = loadStore(sandbox / "backup.json");
    applyJournal(journalOf(sandbox / "backup.json"), stored);
    storedAtExport.push_back(stored.known.size());
  });
  runBackup(*sync);

  std::vector<std::size_t> expected;
  for (int i = 0; i < 25; ++i) expected.push_back(i < 10 ? 0 : i < 20 ? 10 : 20);
  EXPECT_EQ(storedAtExport, expected);
  EXPECT_EQ(parseJson(readFile(sandbox / "backup.json")).value()["known"].size(), 25u);
  EXPECT_FALSE(std::filesystem::exists(journalOf(sandbox / "backup.json")));
}

TEST_F(PhotoSyncTest, KeysUseTheModificationDate) {
  auto noDates = fakePhoto("N/L0/001", "n", 0);
  noDates.asset.creationDate.reset();
  noDates.asset.modificationDate.reset();
  auto before1970 = fakePhoto("B/L0/001", "b", 0);
  before1970.asset.modificationDate = Date(std::chrono::milliseconds(-1500));
  auto edited = fakePhoto("E/L0/001", "e", 0);
  edited.asset.modificationDate = Date(std::chrono::milliseconds(1900));
  for (const auto& entry : {noDates, before1970, edited}) library->add(entry);
  auto sync = make();
  runBackup(*sync);
  std::vector<std::string> keys;
  for (const auto& [key, hash] : sync->known()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("B/L0/001|-1", "E/L0/001|1", "N/L0/001|0"));
}

}  // namespace
}  // namespace lumisafe::testing
