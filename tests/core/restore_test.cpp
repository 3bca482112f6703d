/*
 * Runs Restore against a hub under the tests' control and compares what lands in the folder, which
 * ranges were served and what the final RestoreState says. The fixture shares one hub, one sandbox
 * and one Restore; a test adds photos, may set library.fault to replace chosen replies, runs the
 * restore and then inspects the result. Several tests run twice into one folder, because what the
 * first run left on disk decides what the second asks for. The hub's log spans runs, so a test
 * that counts the second alone calls clearServed in between.
 */
#include "core/restore.hpp"

#include "common/files.hpp"
#include "restore_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

namespace lumisafe::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 64u << 10;

// Moscow has kept UTC+3 since 2014 and needs no time-zone files in this POSIX form.
class LocalTimeZone {
 public:
  // Changes the zone of the whole process until the destructor runs. The old value is copied into
  // a string because setenv may invalidate the pointer getenv returned, and tzset makes the C
  // library take up the change.
  explicit LocalTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Members are built top to bottom and destroyed in reverse, so the Restore goes first, while the
// client and hub it uses still exist. A test may reassign folder before a run, as run and part
// read it at each call.
class RestoreTest : public ::testing::Test {
 protected:
  RestoreState runInto(const fs::path& target, RestoreOptions options = {}) {
    restore->run(target, options);
    return restore->state();
  }
  RestoreState run(RestoreOptions options = {}) { return runInto(folder, options); }

  std::vector<Served> originalsServed() const { return library.served(); }
  std::set<fs::path> filesUnder(const fs::path& root) const {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root));
    }
    return files;
  }
  // A partial file is named after the photo's hash, so two photos called IMG_1.jpg do not share
  // one. Tests read this path and also plant a beginning there to be resumed.
  fs::path part(const HubPhoto& photo) const { return folder / ".lumisafe-restore" / (photo.sha + ".part"); }

  LibraryHub library;
  Sandbox box;
  std::shared_ptr<HubClient> client = library.client();
  fs::path folder = box / "Восстановление";
  std::shared_ptr<Restore> restore = std::make_shared<Restore>([this] { return client; });
};

TEST_F(RestoreTest, TheLibraryLandsInDatedFoldersUnderFreeNamesWithItsDates) {
  // POSIX gives the offset to add to local time to reach UTC, so MSK-3 lies three hours ahead of
  // it. 22:30 on 31 December becomes 01:30 on 1 January, hence 2024/01 for the first photo.
  const LocalTimeZone moscow("MSK-3");
  // 2023-12-31 22:30 UTC is already January in Moscow.
  const std::int64_t newYear = 1704061800000, january = 1705312800000, july = 1562241600000,
                     march = 1583064000000;
  // The set covers a repeated name, a name with separators in it, a zero date, a name that is a
  // directory reference, and an empty file. A name already taken gets a number, and ".." is
  // expected to land as photo.
  const HubPhoto photos[] = {
      {"Закат.jpg", newYear, photoBytes(3 * kPiece + 5, 1)},
      {"Закат.jpg", january, photoBytes(100, 2)},
      {"видео/отпуск:море.mov", july, photoBytes(kPiece, 3)},
      {"без даты.heic", 0, photoBytes(10, 4)},
      {"..", march, photoBytes(20, 5)},
      {"пусто.txt", march, ""},
  };
  for (const HubPhoto& photo : photos) library.add(photo);
  writeFile(folder / "2019" / "07" / "море.mov", "the user's own file");

  const RestoreState state = run({.jobs = 1, .piece = kPiece});

  EXPECT_EQ(state.error, "");
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.total, 6);
  EXPECT_EQ(state.done, 6);
  EXPECT_EQ(state.failedCount, 0);
  EXPECT_EQ(state.current, "");
  EXPECT_EQ(state.folder, folder.string());
  std::int64_t bytes = 0;
  for (const HubPhoto& photo : photos) bytes += static_cast<std::int64_t>(photo.bytes.size());
  EXPECT_EQ(state.bytes, bytes);

  const std::pair<fs::path, const HubPhoto*> expected[] = {
      {"2024/01/Закат.jpg", &photos[0]},  {"2024/01/Закат 2.jpg", &photos[1]},
      {"2019/07/море 2.mov", &photos[2]}, {"Без даты/без даты.heic", &photos[3]},
      {"2020/03/photo", &photos[4]},      {"2020/03/пусто.txt", &photos[5]},
  };
  for (const auto& [relative, photo] : expected) {
    EXPECT_TRUE(readFileBytes(folder / relative) == photo->bytes) << relative;
    // A zero date gives nothing to compare the file time with. For the others, seconds and
    // nanoseconds are brought to milliseconds, the unit of taken.
    if (photo->taken != 0) {
      struct stat info {};
      ASSERT_EQ(::stat((folder / relative).c_str(), &info), 0);
      EXPECT_EQ(info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1'000'000, photo->taken) << relative;
    }
  }
  EXPECT_EQ(readFileBytes(folder / "2019/07/море.mov"), "the user's own file");
  EXPECT_EQ(filesUnder(folder).size(), 8u) << "six restored, the user's file and the index, no partial file";
  // A listing walked page by page: the cursor of each page asks for the next.
  int pages = 0;
  // Six photos take three listing requests. The prefix stops at limit=, so requests with a cursor
  // after it count too.
  for (const auto& request : library.hub.requests()) pages += request.target.starts_with("/v1/photos?limit=");
  EXPECT_EQ(pages, 3);
}

// A photo's month is the one on the wall clock where it was taken, when the hub knows that zone; without
// it, this computer's. Restored under two zones, so that neither can pass for the photo's own.
TEST_F(RestoreTest, ThePhotosOwnZoneDecidesItsMonth) {
  // 2020-01-01 02:30 UTC: 2019-12-31 21:30 at -05:00.
  const std::int64_t newYearInUtc = 1577845800000;
  // 2019-12-31 23:00 UTC: 2020-01-01 08:00 at +09:00.
  const std::int64_t newYearEveInUtc = 1577833200000;
  // The offset is in minutes east of UTC: for india.jpg, 330 turns 23:00 on 31 December into 04:30
  // on 1 January, so both columns say 2020/01. A missing offset and the impossible 100000 fall
  // back to the local zone, which is why those two rows alone differ between the columns.
  struct Case {
    const char* name;
    std::int64_t taken;
    std::optional<std::int64_t> offset;
    const char* inUtc;     // the month restoring under TZ=UTC
    const char* inMoscow;  // under UTC+3
  } cases[] = {
      {"new york.jpg", newYearInUtc, -300, "2019/12", "2019/12"},
      {"tokyo.jpg", newYearEveInUtc, 540, "2020/01", "2020/01"},
      {"india.jpg", newYearEveInUtc, 330, "2020/01", "2020/01"},
      {"utc.jpg", newYearEveInUtc, 0, "2019/12", "2019/12"},
      {"unknown zone.jpg", newYearEveInUtc, std::nullopt, "2019/12", "2020/01"},
      {"no such zone.jpg", newYearEveInUtc, 100000, "2019/12", "2020/01"},
  };
  std::uint32_t seed = 40;
  for (const auto& c : cases) {
    HubPhoto photo{c.name, c.taken, photoBytes(50, ++seed)};
    photo.takenOffset = c.offset;
    library.add(photo);
  }
  for (const auto& [zone, inMoscow] : {std::pair{"UTC0", false}, std::pair{"MSK-3", true}}) {
    const LocalTimeZone local(zone);
    const fs::path target = box / zone;
    ASSERT_EQ(runInto(target, {.jobs = 1, .piece = kPiece}).error, "");
    for (const auto& c : cases) {
      const fs::path restored = target / (inMoscow ? c.inMoscow : c.inUtc) / c.name;
      EXPECT_TRUE(fs::exists(restored)) << zone << " " << restored;
      // The file's own time stays the moment itself.
      struct stat info {};
      ASSERT_EQ(::stat(restored.c_str(), &info), 0) << restored;
      EXPECT_EQ(info.st_mtim.tv_sec * 1000, c.taken) << restored;
    }
  }
}

TEST_F(RestoreTest, ASecondRunDownloadsOnlyWhatIsMissingOrChanged) {
  const HubPhoto photos[] = {
      {"IMG_1.jpg", 1700000000000, photoBytes(2 * kPiece, 1)},
      {"IMG_1.jpg", 1700000000000, photoBytes(300, 2)},
      {"Ёлка.png", 0, photoBytes(400, 3)},
  };
  for (const HubPhoto& photo : photos) library.add(photo);
  // The between step alters the folder after a complete first run, and downloaded holds the hashes
  // the second run may fetch. An empty set means the files on disk must be recognised, even with
  // the index gone. The edited file keeps its length of 400 bytes, so length alone does not give
  // it away.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> between;
    std::set<std::string> downloaded;
  } cases[] = {
      {"nothing changed", [](const fs::path&) {}, {}},
      {"the index is lost",
       [](const fs::path& at) { fs::remove(at / ".lumisafe-restore" / "index.json"); },
       {}},
      {"a file was edited in place",
       [&](const fs::path& at) { writeFile(at / "Без даты" / "Ёлка.png", photoBytes(400, 9)); },
       {photos[2].sha}},
      {"a file was deleted",
       [&](const fs::path& at) { fs::remove(at / "Без даты" / "Ёлка.png"); },
       {photos[2].sha}},
  };
  for (const Case& c : cases) {
    const fs::path at = box / c.name;
    ASSERT_EQ(runInto(at, {.piece = kPiece}).error, "") << c.name;
    c.between(at);
    library.clearServed();

    const RestoreState second = runInto(at, {.piece = kPiece});

    EXPECT_EQ(second.error, "") << c.name;
    EXPECT_EQ(second.done, 3) << c.name;
    std::set<std::string> downloaded;
    for (const Served& served : library.served()) downloaded.insert(served.sha);
    EXPECT_EQ(downloaded, c.downloaded) << c.name;
    // Whatever was there before stays; what came again is whole, under a free name when its own was taken.
    std::multiset<std::string> contents;
    for (const fs::path& file : filesUnder(at)) {
      if (file.begin()->string() != ".lumisafe-restore") contents.insert(readFile(at / file));
    }
    // Exactly one copy: 0 would mean a lost photo and 2 a needless duplicate. Comparing contents
    // leaves open the name under which a file came back.
    for (const HubPhoto& photo : photos) EXPECT_EQ(contents.count(photo.bytes), 1u) << c.name;
  }
}

TEST_F(RestoreTest, ADroppedDownloadResumesFromWhatArrived) {
  const HubPhoto large{"Большой.mov", 1700000000000, photoBytes(10 * kPiece + 123, 7)};
  library.add(large);
  const std::string fourth = "bytes=" + std::to_string(3 * kPiece) + "-" + std::to_string(4 * kPiece - 1);
  // The fault handler reads this by reference, so setting it later changes the handler already
  // installed. 100 outlasts the run's retries, whereas 1 lets the next attempt through.
  int drops = 100;
  library.fault = [&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.header("Range") != fourth || drops == 0) return std::nullopt;
    --drops;
    // These bytes come from another seed than the file's, so if any of them reached the partial
    // file, the final comparison would fail.
    return Reply{206, photoBytes(kPiece, 1), "video/quicktime", {}, {}, false, true};
  };

  // A hub that keeps dropping the connection ends the run; what came is kept.
  RestoreState state = run({.jobs = 1, .piece = kPiece});
  EXPECT_EQ(state.error, "Нет связи с сервером");
  EXPECT_EQ(fs::file_size(part(large)), 3 * kPiece);
  EXPECT_EQ(state.bytes, static_cast<std::int64_t>(3 * kPiece));
  EXPECT_FALSE(fs::exists(folder / "2023"));

  // The next run starts where the last one stopped, and a single drop on the way is taken in its stride.
  drops = 1;
  library.clearServed();
  state = run({.jobs = 1, .piece = kPiece});
  EXPECT_EQ(state.error, "");
  EXPECT_EQ(state.failedCount, 0);
  const std::vector<Served> served = library.served();
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front().range, fourth);
  // The file has 655483 bytes and 196608 were kept, so the hub must serve exactly the other
  // 458875. A stored piece sent again would raise the figure.
  EXPECT_EQ(library.bytesServed(), large.bytes.size() - 3 * kPiece);
  EXPECT_TRUE(readFileBytes(folder / "2023/11/Большой.mov") == large.bytes);
  EXPECT_FALSE(fs::exists(part(large)));
}

TEST_F(RestoreTest, AnItemThatCannotBeTrustedNeverLandsUnderItsName) {
  HubPhoto good{"хорошее.jpg", 0, photoBytes(500, 1)};
  library.add(good);
  struct Case {
    const char* name;
    std::function<std::optional<Reply>(const RecordedRequest&)> fault;
    const char* reason;
  } cases[] = {
      {"испорченное.jpg", nullptr, "Файл пришёл повреждённым"},
      {"пропавшее.jpg",
       [](const RecordedRequest&) {
         return Reply{404, R"({"error":"Не найдено"})"};
       },
       "Нет на сервере"},
      {"сломанное.jpg",
       [](const RecordedRequest&) {
         return Reply{500, "{}"};
       },
       "Сервер ответил 500"},
      {"длинное.jpg",
       [](const RecordedRequest&) {
         // One byte more than the 65536 asked for: a 206 reply has to match the requested piece in
         // length as well.
         return Reply{206, std::string(kPiece + 1, 'x')};
       },
       "Сервер прислал не ту часть файла"},
  };
  std::map<std::string, const Case*> bySha;
  for (const Case& c : cases) {
    // The first one's bytes are not what its hash says.
    HubPhoto photo{c.name, 0, photoBytes(2 * kPiece, 2)};
    // Listing each photo under the hash of its name gives four distinct keys to identical content.
    // For the item without a fault this is the error under test: its pieces arrive as asked, but
    // the finished file does not match its hash.
    photo.sha = sha256(c.name);
    bySha[photo.sha] = &c;
    library.add(photo);
  }
  library.fault = [&](const RecordedRequest& request) -> std::optional<Reply> {
    for (const auto& [sha, c] : bySha) {
      if (request.target.ends_with(sha) && c->fault) return c->fault(request);
    }
    return std::nullopt;
  };

  const RestoreState state = run({.jobs = 2, .piece = kPiece});

  EXPECT_EQ(state.error, "");
  // Failed items count as done, so one good file and four failures make 5, while the run's own
  // error stays empty.
  EXPECT_EQ(state.done, 5);
  EXPECT_EQ(state.failedCount, 4);
  std::map<std::string, std::string> reasons;
  for (const RestoreFailure& failure : state.failed) reasons[failure.name] = failure.reason;
  for (const Case& c : cases) {
    EXPECT_EQ(reasons[c.name], c.reason) << c.name;
    EXPECT_FALSE(fs::exists(folder / "Без даты" / c.name)) << c.name;
  }
  EXPECT_TRUE(readFileBytes(folder / "Без даты" / "хорошее.jpg") == good.bytes);
  for (const auto& [sha, c] : bySha) {
    // A full download with the wrong hash must lose its partial file too, or the next run would
    // resume from bytes that cannot become the right file.
    if (!c->fault) {
      EXPECT_FALSE(fs::exists(folder / ".lumisafe-restore" / (sha + ".part"))) << "never kept";
    }
  }
}

TEST_F(RestoreTest, AFolderThatTakesNoFilesEndsTheRunBeforeAnyRequest) {
  library.add({"a.jpg", 0, "a"});
  writeFile(box / "файл", "not a folder");
  for (const fs::path& target : {box / "файл", box / "файл" / "внутри"}) {
    EXPECT_EQ(runInto(target).error, "Папка недоступна для записи") << target;
  }
  // Permission bits do not hold root back, so these checks would fail for it. Read and execute let
  // the owner enter the folder but not create anything there.
  if (::geteuid() != 0) {
    fs::create_directories(box / "только чтение");
    fs::permissions(box / "только чтение", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(runInto(box / "только чтение").error, "Папка недоступна для записи");
    EXPECT_EQ(runInto(box / "только чтение" / "внутри").error, "Папка недоступна для записи");
    fs::permissions(box / "только чтение", fs::perms::owner_all);
  }
  EXPECT_TRUE(library.hub.requests().empty());
}

TEST_F(RestoreTest, WithoutASessionOrAConnectionTheRunSaysWhy) {
  const HubPhoto photo{"a.jpg", 0, photoBytes(3 * kPiece, 1)};
  library.add(photo);
  // The hub source is fixed when a Restore is constructed, so each case builds its own instead of
  // using the fixture's. A source that returns null means signed out, and a null fault clears the
  // previous case's handler.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<HubClient>()> hub;
    std::function<std::optional<Reply>(const RecordedRequest&)> fault;
    const char* error;
  } cases[] = {
      {"signed out", [] { return nullptr; }, nullptr, "Нужно войти"},
      {"token refused on the listing", [this] { return client; },
       [](const RecordedRequest&) {
         return Reply{401, R"({"error":"unauthorized"})"};
       },
       "Нужно войти"},
      {"token refused part-way", [this] { return client; },
       [](const RecordedRequest& request) -> std::optional<Reply> {
         if (request.header("Range").starts_with("bytes=0-")) return std::nullopt;
         return Reply{401, "{}"};
       },
       "Нужно войти"},
      {"no hub there",
       [] {
         return std::make_shared<HubClient>("https://127.0.0.1:1",
                                            testCertificates().selfSigned.leafFingerprint);
       },
       nullptr, "Нет связи с сервером"},
  };
  for (const Case& c : cases) {
    library.fault = c.fault;
    Restore restore(c.hub);
    restore.run(box / c.name, {.piece = kPiece});
    const RestoreState state = restore.state();
    EXPECT_EQ(state.error, c.error) << c.name;
    EXPECT_FALSE(state.running) << c.name;
    EXPECT_EQ(state.failedCount, 0) << c.name << ": a run that fails as a whole blames no item";
  }
}

TEST_F(RestoreTest, AStoppedRunResumesWithoutFetchingAnyStoredByteTwice) {
  std::vector<HubPhoto> photos;
  for (unsigned i = 0; i < 4; ++i)
    photos.push_back({"кадр " + std::to_string(i) + ".jpg", 0, photoBytes(6 * kPiece, i)});
  for (const HubPhoto& photo : photos) library.add(photo);
  library.pieceDelay = std::chrono::milliseconds(5);
  // Called on the run's threads: stops part-way through the second file of each job.
  restore->setChanged([weak = std::weak_ptr<Restore>(restore)] {
    if (auto self = weak.lock(); self && self->state().bytes >= static_cast<std::int64_t>(9 * kPiece))
      self->stop();
  });

  RestoreState state = run({.jobs = 2, .piece = kPiece});
  EXPECT_EQ(state.error, "");
  EXPECT_FALSE(state.running);
  EXPECT_LT(state.done, 4);
  std::map<std::string, std::uintmax_t> partial;
  for (const HubPhoto& photo : photos) {
    if (fs::exists(part(photo))) partial[photo.sha] = fs::file_size(part(photo));
  }
  EXPECT_FALSE(partial.empty());

  // Without this the second run's byte count would reach the limit again and stop it too.
  restore->setChanged(nullptr);
  state = run({.jobs = 2, .piece = kPiece});
  EXPECT_EQ(state.error, "");
  EXPECT_EQ(state.done, 4);
  std::size_t total = 0;
  for (const HubPhoto& photo : photos) {
    total += photo.bytes.size();
    EXPECT_TRUE(readFileBytes(folder / "Без даты" / photo.name) == photo.bytes) << photo.name;
  }
  // A stop cuts the pieces under way, one a job at most, and nothing that reached the disk comes again.
  EXPECT_GE(library.bytesServed(), total);
  // The log was not cleared, so it covers both runs. The total is 1572864, and two jobs may each
  // have one piece cut and sent again, at most 131072 bytes more.
  EXPECT_LE(library.bytesServed(), total + 2 * kPiece);
  for (const auto& [sha, length] : partial) {
    for (const Served& served : library.served()) {
      // Requests that start below the kept length fetched what is already stored and are passed
      // over; the first at or beyond it must start exactly there. With 131072 bytes kept, a start
      // of 131072 is right, while 196608 would leave a hole.
      if (served.sha != sha || served.range.empty()) continue;
      std::size_t first = 0;
      ASSERT_EQ(std::sscanf(served.range.c_str(), "bytes=%zu-", &first), 1);
      if (first >= length) {
        EXPECT_EQ(first, length) << "the first request after the stop continues at the partial length";
        break;
      }
    }
  }
}

TEST_F(RestoreTest, DownloadsRunSideBySideUpToTheJobCount) {
  // Simultaneous downloads are bounded from both sides: 0 is raised to one job and 20 is cut to
  // eight at most. Three jobs need to overlap just twice, since timing decides the rest.
  struct Case {
    int jobs;
    int least, most;
  } cases[] = {{1, 1, 1}, {3, 2, 3}, {0, 1, 1}, {20, 2, 8}};
  for (const Case& c : cases) {
    LibraryHub fresh;
    for (unsigned i = 0; i < 12; ++i) fresh.add({"f" + std::to_string(i), 0, photoBytes(1000, i)});
    fresh.pieceDelay = std::chrono::milliseconds(40);
    fresh.gather = c.least;
    auto hub = fresh.client();
    Restore restore([hub] { return hub; });
    restore.run(box / ("jobs " + std::to_string(c.jobs)), {.jobs = c.jobs});
    EXPECT_EQ(restore.state().done, 12) << c.jobs;
    EXPECT_GE(fresh.mostAtOnce(), c.least) << c.jobs;
    EXPECT_LE(fresh.mostAtOnce(), c.most) << c.jobs;
  }
}

TEST_F(RestoreTest, AHubThatIgnoresRangeIsUsedOnlyFromTheStart) {
  const HubPhoto fresh{"новое.jpg", 0, photoBytes(3 * kPiece, 1)};
  const HubPhoto resumed{"начатое.jpg", 0, photoBytes(3 * kPiece, 2)};
  library.add(fresh);
  library.add(resumed);
  library.fault = [&](const RecordedRequest& request) -> std::optional<Reply> {
    for (const HubPhoto* photo : {&fresh, &resumed}) {
      if (request.target == "/v1/photos/" + photo->sha) return Reply{200, photo->bytes, "image/jpeg"};
    }
    return std::nullopt;
  };
  // One piece is already stored, so this photo needs bytes from 65536 on. A 200 reply starts at
  // zero and cannot be appended to it, while for the other photo, which has nothing yet, the same
  // kind of reply is usable.
  writeFile(part(resumed), resumed.bytes.substr(0, kPiece));

  const RestoreState state = run({.piece = kPiece});

  EXPECT_EQ(state.error, "");
  EXPECT_TRUE(readFileBytes(folder / "Без даты" / fresh.name) == fresh.bytes);
  ASSERT_EQ(state.failed.size(), 1u);
  EXPECT_EQ(state.failed[0], (RestoreFailure{resumed.name, "Сервер не умеет докачивать"}));
  EXPECT_EQ(fs::file_size(part(resumed)), kPiece) << "what was here stays for a hub that can resume";
}

// A small file system of its own that the test fills up and then enlarges.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    // The 192 KiB are half of what the 384 KiB test file needs. Mounting can be refused, and
    // mounted_ keeps the destructor from unmounting what was not mounted here.
    mounted_ =
        std::system(("mount -t tmpfs -o size=192k tmpfs '" + at_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + at_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  bool grow() { return std::system(("mount -o remount,size=4m '" + at_.string() + "'").c_str()) == 0; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(RestoreTest, AFullDiskEndsTheRunAndKeepsWhatArrived) {
  // As a local it is destroyed before the fixture's box, so the unmount comes before the folder
  // around it goes.
  SmallDisk disk(box / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs privileges";
  folder = box / "disk" / "Фото";
  const HubPhoto large{"большое.mov", 0, photoBytes(6 * kPiece, 3)};
  library.add(large);

  RestoreState state = run({.piece = kPiece});
  EXPECT_EQ(state.error, "На диске не хватает места");
  EXPECT_EQ(state.failedCount, 0);
  ASSERT_TRUE(fs::exists(part(large)));
  const std::uintmax_t kept = fs::file_size(part(large));
  EXPECT_GT(kept, 0u);

  ASSERT_TRUE(disk.grow());
  library.clearServed();
  state = run({.piece = kPiece});
  EXPECT_EQ(state.error, "");
  EXPECT_TRUE(readFileBytes(folder / "Без даты" / large.name) == large.bytes);
  ASSERT_FALSE(library.served().empty());
  // The resume starts at whatever length fitted, which need not be a multiple of the piece. At
  // most 192 KiB can have been kept, so a full piece still remains and the end of the range needs
  // no clamping to the file size.
  EXPECT_EQ(library.served().front().range,
            "bytes=" + std::to_string(kept) + "-" + std::to_string(kept + kPiece - 1));
}

}  // namespace
}  // namespace lumisafe::testing
