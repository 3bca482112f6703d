#pragma once

#include "backup/photo_sync.hpp"
#include "common/manual_loop.hpp"
#include "common/worker_pool.hpp"
#include "support/fake_photo_library.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"
#include "support/upload_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumisafe::testing {

// A backup engine over a library of the test's choosing, talking to a hub that keeps uploads, with a main
// loop the test drives by hand.
class SyncHarness {
 public:
  std::shared_ptr<PhotoSync> make(std::shared_ptr<PhotoLibrary> photos = nullptr) {
    std::filesystem::create_directories(sandbox / "tmp");
    PhotoSyncOptions options;
    options.temporaryFolder = sandbox / "tmp";
    options.clock = [this] { return now.load(); };
    options.device = "Ноутбук Ивана";
    options.stallAfter = stallAfter;
    auto sync = std::make_shared<PhotoSync>(
        sandbox / "backup.json",
        [this]() -> HubAccess {
          ++supplied;
          if (!signedIn) return {};
          return {client, account, ""};
        },
        loop, photos ? std::move(photos) : library, authorization, nullptr, std::move(options));
    sync->setChanged([this, weak = std::weak_ptr<PhotoSync>(sync)] {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      if (auto alive = weak.lock()) seen.push_back(alive->state());
    });
    return sync;
  }

  // One run on a worker thread, with the loop driven until it is over.
  void runBackup(PhotoSync& sync) {
    std::atomic<bool> over{false};
    pool.submit([&] {
      sync.run();
      over = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return over.load(); }, std::chrono::seconds(60)));
    loop.runReady();
  }

  std::vector<RecordedRequest> requestsOf(const std::string& method) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : hub.requests()) {
      if (request.method == method) matching.push_back(request);
    }
    return matching;
  }

  // "METHOD target" of every request the hub received, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> all;
    for (const auto& request : hub.requests()) all.push_back(request.method + " " + request.target);
    return all;
  }

  Sandbox sandbox;
  TestHub hub;
  UploadHub uploads{hub};
  ManualLoop loop;
  WorkerPool pool{3};
  const std::thread::id mainThread = std::this_thread::get_id();
  std::shared_ptr<FakePhotoLibrary> library = std::make_shared<FakePhotoLibrary>();
  std::shared_ptr<FakeAuthorization> authorization =
      std::make_shared<FakeAuthorization>(LibraryAccess::authorized);
  std::shared_ptr<HubClient> client =
      std::make_shared<HubClient>(hub.url(), testCertificates().selfSigned.leafFingerprint, "t0k");
  std::atomic<bool> signedIn{true};
  std::string account;  // whose client it is; changed only between runs
  std::atomic<int> supplied{0};
  std::atomic<double> now{1'700'000'000'123.5};
  std::vector<BackupState> seen;  // the state at each `changed`
  std::chrono::milliseconds stallAfter = kTransferStallAfter;
};

class SyncFixture : public ::testing::Test, public SyncHarness {};

}  // namespace lumisafe::testing
