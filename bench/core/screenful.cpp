// A screenful of cached hub thumbnails asked of the photo:// router at once, as the gallery asks when it
// scrolls: the time from the first request to the last answer, which must fit in a 60 Hz frame's share.
// The router runs as in the application: on a GLib main loop, with the application's pool.
#include "bridge/scheme_router.hpp"
#include "common/glib_main_loop.hpp"
#include "core/engine.hpp"
#include "core/keychain_memory.hpp"
#include "core/preference_store_memory.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace lumisafe {
namespace {

constexpr int kScreenful = 48;

std::string shaOf(int i) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", i + 1);
  return text;
}

struct CountingResponder final : SchemeResponder {
  std::size_t bytes = 0;
  bool done = false;
  void respond(int, const Headers&) override {}
  void send(std::string_view b) override { bytes += b.size(); }
  void finish() override { done = true; }
  void fail() override { done = true; }
};

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/lumisafe-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directories(folder / "support" / "cache");
    std::string jpeg(40 * 1024, '\xAB');  // a thumbnail as the hub makes them: a JPEG of about 40 KiB
    jpeg.replace(0, 4, "\xFF\xD8\xFF\xE0");
    for (int i = 0; i < kScreenful; ++i)
      std::ofstream(folder / "support" / "cache" / ("thumb-" + shaOf(i)), std::ios::binary) << jpeg;
    EngineSetup setup;
    setup.loop = &loop;
    setup.pool = &pool;
    setup.environment = {{"LUMISAFE_SUPPORT", (folder / "support").string()},
                         {"LUMISAFE_HUB_URL", "https://127.0.0.1:9"}};
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->store("token", "bench");
    setup.keychain = [keychain](const std::string&) { return keychain; };
    setup.preferences = [](const std::optional<std::string>&) { return std::make_shared<MemoryPreferenceStore>(); };
    setup.library = [](const std::filesystem::path&) { return LibraryParts{}; };
    setup.keepAwake = std::make_shared<NoKeepAwake>();
    setup.deviceName = [] { return std::string("bench"); };
    setup.downloads = [this] { return folder; };
    setup.openFile = [](const std::filesystem::path&) {};
    engine = Engine::create(std::move(setup));
    router = std::make_shared<SchemeRouter>(
        folder,
        [weak = std::weak_ptr<Engine>(engine)](const std::string& k, const std::string& s) -> std::optional<Picture> {
          auto e = weak.lock();  // as the application's window asks
          return e ? e->picture(k, s) : std::nullopt;
        },
        [](const std::string&, const std::string&) { return std::optional<Picture>(); }, pool, loop);
  }
  ~Fixture() { std::filesystem::remove_all(folder); }

  // Turns the loop until `done` holds; a bound keeps a lost answer from hanging the run.
  void runUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(context.get(), TRUE);
  }

  std::filesystem::path folder;
  std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> context{g_main_context_new(), &g_main_context_unref};
  GLibMainLoop loop{context.get()};
  WorkerPool pool;  // as many threads as the application's
  std::shared_ptr<Engine> engine;
  std::shared_ptr<SchemeRouter> router;
};

}  // namespace

Fixture& fixture() {
  static Fixture f;
  return f;
}

namespace {

// Every thumbnail of the screenful asked at once; the figure is the time until the last one is answered.
void Screenful(benchmark::State& state) {
  auto& f = fixture();
  SchemeRouter::RequestId id = 0;
  for (auto _ : state) {
    const auto first = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<CountingResponder>> responders;
    for (int i = 0; i < kScreenful; ++i) {
      responders.push_back(std::make_shared<CountingResponder>());
      f.router->start(++id, "photo://app/thumb/" + shaOf(i), responders.back());
    }
    for (auto& r : responders) f.runUntil([&] { return r->done; });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count());
  }
}
BENCHMARK(Screenful)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumisafe

BENCHMARK_MAIN();
