/*
 * Sets up a whole engine for tests without touching the user's library, keychain or preferences.
 * Tests fill the in-memory library, then build an engine with make() or signedIn(), which pass it
 * the fakes through setup(). Work runs on real pool threads while the test's thread drives the
 * manual loop, so a test must let the loop run, by settle() or signIn(), before it checks results.
 * The fakes belong to the fixture and outlive each engine, so a second engine finds what the first
 * one stored.
 */
#pragma once

#include "backup/photo_library.hpp"
#include "common/async.hpp"
#include "common/vault_error.hpp"
#include "common/manual_loop.hpp"
#include "core/engine.hpp"
#include "core/keychain_memory.hpp"
#include "core/platform.hpp"
#include "core/preference_store_memory.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace lumisafe::testing {

using namespace std::chrono_literals;

// A library of assets held in memory, whose files are strings.
class FakeLibrary final : public PhotoLibrary {
 public:
  // The delay comes before the lock, so a slow fetch doesn't hold up add() or the other calls
  // meanwhile. The caller gets a copy, which later additions leave unchanged.
  std::vector<Asset> fetchAssets() override {
    std::this_thread::sleep_for(fetchDelay);
    std::lock_guard lock(mutex);
    return assets;
  }
  std::optional<Asset> asset(const std::string& id) override {
    std::lock_guard lock(mutex);
    for (const Asset& a : assets)
      if (a.localIdentifier == id) return a;
    return std::nullopt;
  }
  // The bytes are copied under the lock and written after it is released. The observer, if there
  // is one, gets the whole content in a single call once the file is written. An asset with no
  // entry in `files` exports as an empty file.
  bool exportResource(const Asset& a, const AssetResource&, const std::filesystem::path& to,
                      const ExportObserver& observer) override {
    std::string bytes;
    {
      std::lock_guard lock(mutex);
      bytes = files[a.localIdentifier];
    }
    writeFile(to, bytes);
    if (observer) observer(bytes);
    return true;
  }
  // Each request is recorded for tests to inspect. The answer opens with the two bytes that start
  // a JPEG and names the asset, so a test can tell whose picture it got; it is no decodable image.
  std::optional<std::string> picture(const Asset& a, const PictureRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return "\xFF\xD8jpeg of " + a.localIdentifier;
  }
  // Only a path is made up; no file is created there. The asset needs at least one resource, which
  // add() provides.
  std::optional<std::filesystem::path> videoFile(const Asset& a) override {
    if (a.mediaType != MediaType::video) return std::nullopt;
    return std::filesystem::path("/videos") / a.resources.front().originalFilename;
  }

  // The file name is the first four characters of the id plus an extension: "A/L0/001" as an image
  // gives "A/L0.jpg". Ids that begin alike therefore share a name, while `files` tells them apart
  // by the full id.
  void add(const std::string& id, MediaType type, std::optional<Date> created, std::optional<Date> modified,
           std::string bytes = "photo bytes") {
    std::lock_guard lock(mutex);
    const ResourceType resource = type == MediaType::video ? ResourceType::video : ResourceType::photo;
    // The size is taken here, before `bytes` is moved into `files` below.
    assets.push_back(Asset{id, type, created, modified, {{resource, id.substr(0, 4) + (type == MediaType::video ? ".mp4" : ".jpg"),
                                                   type == MediaType::video ? "video/mp4" : "image/jpeg",
                                                   static_cast<std::int64_t>(bytes.size())}}});
    files[id] = std::move(bytes);
  }

  // Guards the three containers below, which tests and pool threads both use. `fetchDelay` is read
  // without it, so set it before a fetch can be running.
  std::mutex mutex;
  std::vector<Asset> assets;
  std::map<std::string, std::string> files;
  std::vector<PictureRequest> requests;
  std::chrono::milliseconds fetchDelay{0};
};

class FakeAuthorization final : public LibraryAuthorization {
 public:
  LibraryAccess status() const override { return access; }
  // Grants access whatever it was before and calls `done` before returning, without showing the
  // prompt.
  void request(std::shared_ptr<ConsentPrompt>, std::function<void()> done) override {
    access = LibraryAccess::authorized;
    done();
  }
  std::atomic<LibraryAccess> access = LibraryAccess::authorized;
};

// An engine in test mode over a sandbox, a manual loop, a test hub and in-memory services.
class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    environment["LUMISAFE_SUPPORT"] = (box / "support").string();
    // The user's own hub.json is read from here: never from the home folder of whoever runs the tests.
    environment["XDG_CONFIG_HOME"] = (box / "config").string();
    // The test hub, pinned, as a deployment's hub.json names it.
    writeFile(box / "resources" / "hub.json",
              R"({"url":")" + hub.url() + R"(","fingerprint":")" + testCertificates().selfSigned.leafFingerprint + "\"}");
  }
  ~EngineFixture() override {
    // Let background work end before the loop goes.
    loop.runUntil([this] { return pool.idle(); }, 10s);
  }

  // The callbacks capture the fixture, so an engine must not outlive it. Changes to `environment`
  // count only if made before this call, since it is copied.
  EngineSetup setup() {
    EngineSetup s;
    s.loop = &loop;
    s.pool = &pool;
    s.environment = environment;
    s.resources = box / "resources";
    // Notes which service name the engine asked for, then hands out the same keychain whatever the
    // name; preferences below work likewise.
    s.keychain = [this](const std::string& service) {
      keychainService = service;
      return keychain;
    };
    s.preferences = [this](const std::optional<std::string>& suite) {
      preferenceSuite = suite;
      return preferences;
    };
    s.library = [this](const std::filesystem::path&) { return LibraryParts{library, authorization}; };
    s.keepAwake = std::make_shared<NoKeepAwake>();
    s.deviceName = [] { return std::string("Тестовый ПК"); };
    s.downloads = [this] { return box / "Downloads"; };
    // Files are only noted in `opened`, so no viewer starts during tests.
    s.openFile = [this](const std::filesystem::path& file) { opened.push_back(file); };
    s.transport.callIdle = 5s;
    s.transport.dataIdle = 5s;
    s.sync.temporaryFolder = box / "tmp";
    std::filesystem::create_directories(box / "tmp");
    return s;
  }

  // The counter is attached after creation, so `changes` leaves out anything announced while the
  // engine was being built.
  std::shared_ptr<Engine> make() {
    auto engine = Engine::create(setup());
    engine->changed = [this] { ++changes; };
    return engine;
  }

  // The keychain is filled first, so that the engine can find the session when it is created.
  std::shared_ptr<Engine> signedIn(const std::string& token = "tok-1", const std::string& email = "ivan@example.org") {
    keychain->store("token", token);
    keychain->store("login", email);
    return make();
  }

  // Runs the loop while waiting, because pool tasks may need something done on it before they can
  // end.
  void settle() { loop.runUntil([this] { return pool.idle(); }, 10s); }

  // Runs signIn as the bridge does, on a worker, and returns its failure's message, if any.
  std::optional<std::string> signIn(Engine& engine, const std::string& login = "ivan",
                                    const std::string& password = "secret",
                                    std::optional<std::string> invite = std::nullopt) {
    std::optional<std::string> failure;
    bool done = false;
    runAsync(pool, loop, [&] { engine.signIn(login, password, invite); }, Completion<void>([&](Result<void> r) {
               try {
                 // get() rethrows what signIn threw, so a VaultError becomes the returned message
                 // and success leaves it empty. Other exception types are not caught here.
                 r.get();
               } catch (const VaultError& e) {
                 failure = e.message;
               }
               done = true;
             }));
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 20s));
    return failure;
  }

  Sandbox box;
  TestHub hub;
  ManualLoop loop;
  // Declared after the loop, so it is destroyed first and its last tasks can still post. The fakes
  // below go earlier still, which is why the destructor waits for idle.
  WorkerPool pool{3};
  Environment environment;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  std::shared_ptr<FakeAuthorization> authorization = std::make_shared<FakeAuthorization>();
  std::string keychainService;
  std::optional<std::string> preferenceSuite;
  std::vector<std::filesystem::path> opened;
  int changes = 0;
};

}  // namespace lumisafe::testing
