#include "backup/folder_consent.hpp"
#include "library_fixture.hpp"
#include "media_helper.hpp"
#include "support/raw_http_server.hpp"
#include "sync_fixture.hpp"

#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <mutex>

namespace lumisafe::testing {
namespace {

using ::testing::ElementsAreArray;

// The folder library, with a file taken away right after the listing, as a user might delete it mid-run.
class DeletingLibrary final : public ListingWrapper {
 public:
  DeletingLibrary(std::shared_ptr<FolderLibrary> inner, std::filesystem::path victim)
      : ListingWrapper(std::move(inner)), victim_(std::move(victim)) {}
  std::vector<Asset> fetchAssets() override {
    auto assets = inner_->fetchAssets();
    std::filesystem::remove(victim_);
    return assets;
  }

 private:
  std::filesystem::path victim_;
};

// The whole engine over real files: folder library, consent, HTTPS hub.
class BackupRunTest : public LibraryFixture {
 protected:
  BackupRunTest() {
    auto consent = std::make_shared<FolderConsent>(sandbox / "support/library.json",
                                                   std::vector<std::filesystem::path>{pictures, videos});
    consent->record({true, {}});
    folders =
        std::make_shared<FolderLibrary>(FolderLibraryOptions{sandbox / "support/library.sqlite",
                                                             [consent] { return consent->readableRoots(); },
                                                             {pictures / "Lumisafe"}});
    this->consent = consent;
  }
  std::shared_ptr<PhotoSync> make(std::shared_ptr<PhotoLibrary> library) {
    std::filesystem::create_directories(sandbox / "tmp");
    return std::make_shared<PhotoSync>(
        sandbox / "support/backup.json", [this] { return engine.client; }, engine.loop, std::move(library),
        consent, nullptr, PhotoSyncOptions{sandbox / "tmp", [] { return 5.0; }, "Desk"});
  }

  SyncHarness engine;
  std::shared_ptr<FolderConsent> consent;
  std::shared_ptr<FolderLibrary> folders;
};

TEST_F(BackupRunTest, BacksUpTheFolderLibraryOnceAndOnlyOnce) {
  auto sync = make(folders);
  engine.runBackup(*sync);
  const auto assets = folders->fetchAssets();
  const BackupState state = sync->state();
  EXPECT_EQ(state,
            (BackupState{false, static_cast<std::int64_t>(assets.size()), state.total, state.total, "", ""}));

  // Every file is on the hub under its hash, newest first, each with a thumbnail covering 480 by 480 at most.
  std::vector<std::string> expected;
  std::map<std::string, std::string> known;
  for (const Asset& asset : assets) {
    const auto& name = asset.resources[0].originalFilename;
    const std::filesystem::path file = name == "clip.mp4"       ? videos / name
                                       : name == "Море 1.jpg"   ? pictures / "2020" / name
                                       : name == "без даты.jpg" ? pictures / "2020/trip" / name
                                                                : pictures / name;
    const std::string bytes = readFile(file);
    const std::string sha = sha256Hex(bytes);
    const std::string path = "/v1/photos/" + sha;
    expected.insert(expected.end(), {"GET " + path + "/upload", "PUT " + path, "PUT " + path + "/thumb"});
    known[assetKey(asset.localIdentifier, asset.modificationDate)] = sha;
    const auto stored = engine.uploads.stored(sha);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->bytes, bytes) << name;
    EXPECT_EQ(stored->mime, asset.resources[0].typeIdentifier) << name;
    EXPECT_EQ(stored->taken, std::to_string(millisecondsSince1970(asset.creationDate))) << name;
    ASSERT_TRUE(stored->thumbnail) << name;
    const auto [width, height] = pictureSize(*stored->thumbnail);
    EXPECT_GT(width, 0) << name;
    EXPECT_LE(std::min(width, height), 480) << name;
  }
  EXPECT_THAT(engine.targets(), ElementsAreArray(expected));
  EXPECT_EQ(sync->known(), known);
  EXPECT_EQ(engine.uploads.stored(known.at(assetKey(assets[0].localIdentifier, assets[0].modificationDate)))
                ->device,
            "Desk");
  const auto rotated = engine.uploads.stored(sha256Hex(readFile(pictures / "rotated.jpg")));
  EXPECT_EQ(pictureSize(*rotated->thumbnail), (std::pair{480, 720}));

  // The second run sends nothing; an edited file is sent again under its new key.
  engine.hub.clearRequests();
  engine.runBackup(*sync);
  EXPECT_TRUE(engine.hub.requests().empty());
  writeJpeg(pictures / "2020/Море 1.jpg", {80, 60, "2020:07:01 12:00:00", "+03:00"});
  setModified(pictures / "2020/Море 1.jpg", 1700000000);
  engine.runBackup(*sync);
  EXPECT_EQ(engine.requestsOf("GET").size(), 1u);
  EXPECT_EQ(sync->known().size(), known.size() + 1);
  EXPECT_EQ(sync->state().uploaded, 1);
}

// What a first run puts on the wire, byte for byte, against a hub that has nothing yet.
TEST_F(BackupRunTest, TheWireFormOfAFirstRun) {
  RawHttpServer wire([](const RawRequest& request) {
    if (request.method() == "GET") return std::pair{200, std::string(R"({"exists":false,"offset":0})")};
    return std::pair{201, std::string("{}")};  // a whole file in one chunk, kept
  });
  engine.client = std::make_shared<HubClient>(wire.url(), "", "t0k");
  auto sync = make(folders);
  engine.runBackup(*sync);
  const auto assets = folders->fetchAssets();
  const auto requests = wire.requests();
  ASSERT_EQ(requests.size(), 3 * assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Asset& asset = assets[i];
    const std::string& name = asset.resources[0].originalFilename;
    const std::string sha = sync->known().at(assetKey(asset.localIdentifier, asset.modificationDate));
    const RawRequest& probe = requests[3 * i];
    const RawRequest& chunk = requests[3 * i + 1];
    const RawRequest& thumb = requests[3 * i + 2];
    EXPECT_EQ(probe.requestLine, "GET /v1/photos/" + sha + "/upload HTTP/1.1") << name;
    EXPECT_EQ(chunk.requestLine, "PUT /v1/photos/" + sha + " HTTP/1.1") << name;
    EXPECT_EQ(sha256Hex(chunk.body), sha) << name;
    EXPECT_EQ(chunk.header("X-Total"), std::to_string(chunk.body.size())) << name;
    EXPECT_EQ(chunk.header("X-Offset"), "0") << name;
    EXPECT_EQ(chunk.header("X-Mime"), asset.resources[0].typeIdentifier) << name;
    EXPECT_EQ(chunk.header("X-Taken"), std::to_string(millisecondsSince1970(asset.creationDate))) << name;
    // The zone of the file's own date: +03:00 and +00:00 in the pictures' EXIF; none for the rest.
    const std::map<std::string, std::string> zones = {
        {"Море 1.jpg", "180"}, {"rotated.jpg", "0"}, {"phone.heic", "120"}};
    EXPECT_EQ(chunk.header("X-Taken-Offset"), zones.contains(name) ? zones.at(name) : "") << name;
    EXPECT_EQ(chunk.header("X-Device"), "Desk") << name;
    EXPECT_EQ(chunk.header("Content-Type"), "application/octet-stream") << name;
    EXPECT_EQ(thumb.requestLine, "PUT /v1/photos/" + sha + "/thumb HTTP/1.1") << name;
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg") << name;
    EXPECT_TRUE(thumb.body.starts_with("\xFF\xD8")) << name;
    const std::map<std::string, std::string> encoded = {
        {"Море 1.jpg", "Море%201%2Ejpg"}, {"без даты.jpg", "без%20даты%2Ejpg"}, {"clip.mp4", "clip%2Emp4"}};
    if (encoded.contains(name)) {
      EXPECT_EQ(chunk.header("X-Name"), encoded.at(name));
    }
  }
}

TEST_F(BackupRunTest, AFileDeletedDuringTheRunFailsAloneAndTheRunGoesOn) {
  auto sync = make(std::make_shared<DeletingLibrary>(folders, pictures / "diagram.png"));
  engine.runBackup(*sync);
  const BackupState state = sync->state();
  EXPECT_EQ(state.done, state.total);
  EXPECT_EQ(state.uploaded, state.total - 1);
  EXPECT_EQ(state.error, "");  // an export failure sets no message
  EXPECT_EQ(sync->known().size(), static_cast<std::size_t>(state.total - 1));
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));
}

// Files are hashed and sent where they lie, with nothing copied into the exports folder. One that changes after
// it was hashed and before its last chunk was read is not recorded, whether the change lies in a part already
// sent (the hub has the old bytes whole and keeps them) or in one still to come (the hub refuses the whole),
// and the next run sends what it holds then.
TEST_F(BackupRunTest, FilesAreSentWhereTheyLieAndOneChangedWhileSentIsTriedAgain) {
  struct Case {
    std::string name;
    std::int64_t at;  // where the bytes change
  };
  const std::vector<Case> cases = {{"sent part.jpg", 10},
                                   {"part to come.jpg", static_cast<std::int64_t>(kBlockSize) + 10}};
  std::map<std::string, std::pair<Case, std::filesystem::path>> bySha;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const std::filesystem::path file = pictures / cases[n].name;
    writeJpeg(file, {64, 48, "2024:01:0" + std::to_string(n + 1) + " 10:00:00", "+00:00"});
    std::string bytes = readFile(file);
    for (std::size_t i = 0; bytes.size() < kBlockSize + kBlockSize / 2; ++i) bytes += static_cast<char>(i * 7 + n);
    writeFile(file, bytes);
    bySha[sha256Hex(bytes)] = {cases[n], file};
  }

  std::mutex mutex;
  std::vector<std::string> changedNames;
  bool exportsEmptyMeanwhile = true;
  engine.uploads.onChunk([&](const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    exportsEmptyMeanwhile = exportsEmptyMeanwhile && std::filesystem::is_empty(sandbox / "tmp");
    const std::string sha = request.target.substr(request.target.rfind('/') + 1);
    if (!bySha.contains(sha) || request.header("X-Offset") != "0") return;
    const auto& [change, file] = bySha.at(sha);
    // Other bytes in place, the modification time put back: only the change time tells.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writeAllAt(out.get(), "edited", static_cast<std::uint64_t>(change.at)));
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::futimens(out.get(), times), 0);
    changedNames.push_back(change.name);
  });
  auto sync = make(folders);
  engine.runBackup(*sync);

  EXPECT_THAT(changedNames, ::testing::UnorderedElementsAre("sent part.jpg", "part to come.jpg"));
  EXPECT_THAT(sync->tally().failures,
              ::testing::UnorderedElementsAre(FailedAsset{"sent part.jpg", "изменился во время чтения"},
                                              FailedAsset{"part to come.jpg", "изменился во время чтения"}));
  const auto assets = byName(folders->fetchAssets());
  auto keyOf = [&](const std::string& name) {
    return assetKey(assets.at(name).localIdentifier, assets.at(name).modificationDate);
  };
  for (const Case& change : cases) EXPECT_FALSE(sync->knownHash(keyOf(change.name))) << change.name;
  EXPECT_EQ(sync->known().size(), assets.size() - cases.size());
  EXPECT_TRUE(exportsEmptyMeanwhile);
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));

  engine.uploads.onChunk({});
  engine.runBackup(*sync);
  EXPECT_TRUE(sync->tally().failures.empty());
  for (const Case& change : cases) {
    const std::string now = readFile(pictures / change.name);
    EXPECT_EQ(sync->knownHash(keyOf(change.name)), sha256Hex(now)) << change.name;
    const auto stored = engine.uploads.stored(sha256Hex(now));
    ASSERT_TRUE(stored && stored->complete) << change.name;
    EXPECT_EQ(stored->bytes, now) << change.name;
  }
  EXPECT_EQ(sync->known().size(), assets.size());
}

// Files on which the decoder crashes or hangs (acted out by the media helper for files named so) cost only
// their thumbnails and dates: every file is backed up, those two dated by their modification time, and the
// rest with thumbnails and dates as ever.
TEST_F(BackupRunTest, AFileThatBreaksTheDecoderCostsOnlyItsThumbnailAndDate) {
  ::setenv("LUMISAFE_MEDIA_FAULTS", "1", 1);
  mediaHelper().setLimits({std::chrono::seconds(2), 20, std::uint64_t{2} << 30});
  struct Restore {
    ~Restore() {
      ::unsetenv("LUMISAFE_MEDIA_FAULTS");
      mediaHelper().setLimits({});
    }
  } restore;
  writeJpeg(pictures / "crash-photo.jpg", {640, 480, "2020:01:01 10:00:00", "+00:00"});
  setModified(pictures / "crash-photo.jpg", 1600000000);
  ASSERT_TRUE(writeMp4(videos / "stall-clip.mp4", "2020-02-02T02:02:02Z"));
  setModified(videos / "stall-clip.mp4", 1600000100);

  auto sync = make(folders);
  engine.runBackup(*sync);
  const auto assets = byName(folders->fetchAssets());
  const BackupState state = sync->state();
  EXPECT_EQ(state.uploaded, static_cast<std::int64_t>(assets.size()));
  EXPECT_EQ(state.error, "");
  for (const auto& [name, asset] : assets) {
    const bool broken = name.starts_with("crash-") || name.starts_with("stall-");
    const std::filesystem::path file = name == "stall-clip.mp4" ? videos / name
                                       : name == "clip.mp4"     ? videos / name
                                       : name == "Море 1.jpg"   ? pictures / "2020" / name
                                       : name == "без даты.jpg" ? pictures / "2020/trip" / name
                                                                : pictures / name;
    const auto stored = engine.uploads.stored(sha256Hex(readFile(file)));
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->thumbnail.has_value(), !broken) << name;
    if (broken) {
      EXPECT_EQ(stored->taken, name.starts_with("crash-") ? "1600000000000" : "1600000100000") << name;
    }
  }
  EXPECT_EQ(engine.uploads.stored(sha256Hex(readFile(videos / "clip.mp4")))->taken, "1677812583000");
}

// An index that cannot be kept would hand every file a new identifier on each start, and each would be
// exported, hashed and asked about again: the run does not start and says why.
TEST_F(BackupRunTest, AnIndexThatCannotBeOpenedStopsTheRunBeforeAnyExport) {
  std::filesystem::create_directories(sandbox / "support/broken.sqlite");  // a folder where the file goes
  auto broken = std::make_shared<FolderLibrary>(FolderLibraryOptions{
      sandbox / "support/broken.sqlite", [this] { return consent->readableRoots(); }, {}});
  EXPECT_FALSE(broken->indexError());           // nothing was asked of it yet
  EXPECT_FALSE(broken->fetchAssets().empty());  // still listed, from memory, for the page
  EXPECT_TRUE(broken->indexError());

  auto sync = make(broken);
  engine.runBackup(*sync);
  const BackupState state = sync->state();
  EXPECT_EQ(state.error, "Не удалось открыть список файлов библиотеки");
  EXPECT_EQ(state.total, 0);
  EXPECT_EQ(state.uploaded, 0);
  EXPECT_TRUE(engine.hub.requests().empty());
  EXPECT_TRUE(sync->known().empty());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox / "tmp"));

  // A library whose index works says nothing of the kind.
  auto working = make(folders);
  engine.runBackup(*working);
  EXPECT_FALSE(folders->indexError());
  EXPECT_EQ(working->state().error, "");
  EXPECT_GT(working->state().uploaded, 0);
}

}  // namespace
}  // namespace lumisafe::testing
