// A cached hub thumbnail served through the photo:// router, against reading the same file.
// The router runs as in the application: on a GLib main loop, with the application's pool.
#include "bridge/scheme_router.hpp"
#include "common/files.hpp"
#include "common/glib_main_loop.hpp"
#include "core/engine.hpp"
#include "core/keychain_memory.hpp"
#include "core/preference_store_memory.hpp"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>

namespace lumisafe {
namespace {

const std::string kSha = std::string(64, 'c');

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
    thumbnail = folder / "support" / "cache" / ("thumb-" + kSha);
    std::string jpeg(40 * 1024, '\xAB');  // a thumbnail as the hub makes them: a JPEG
    jpeg.replace(0, 4, "\xFF\xD8\xFF\xE0");
    std::ofstream(thumbnail, std::ios::binary) << jpeg;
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

  std::filesystem::path folder, thumbnail;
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

void ReadFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readFileBytes(fixture().thumbnail));
}
BENCHMARK(ReadFile)->UseRealTime();

// One request at a time: every thread hop is paid in full.
void RouterCachedThumb(benchmark::State& state) {
  auto& f = fixture();
  SchemeRouter::RequestId id = 0;
  for (auto _ : state) {
    auto responder = std::make_shared<CountingResponder>();
    f.router->start(++id, "photo://app/thumb/" + kSha, responder);
    f.runUntil([&] { return responder->done; });
    benchmark::DoNotOptimize(responder->bytes);
  }
}
BENCHMARK(RouterCachedThumb)->UseRealTime();

// As a gallery asks: a screenful of thumbnails at once; the time is per picture.
void RouterCachedThumbGallery(benchmark::State& state) {
  auto& f = fixture();
  constexpr int kScreenful = 32;
  SchemeRouter::RequestId id = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<CountingResponder>> responders;
    for (int i = 0; i < kScreenful; ++i) {
      responders.push_back(std::make_shared<CountingResponder>());
      f.router->start(++id, "photo://app/thumb/" + kSha, responders.back());
    }
    for (auto& r : responders) f.runUntil([&] { return r->done; });
  }
  state.SetItemsProcessed(state.iterations() * kScreenful);
  state.counters["per_picture_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kScreenful), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(RouterCachedThumbGallery)->UseRealTime();

}  // namespace
}  // namespace lumisafe

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The file read of the reference runs on the main thread, the router's on a worker. Where
  // processors differ in speed (a virtual machine's often do), the run script puts the main
  // thread on each in turn, so neither side keeps the faster one.
  if (const char* cpu = std::getenv("LUMISAFE_BENCH_MAIN_CPU")) {
    lumisafe::fixture();  // made first: the pool's threads keep every processor
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(cpu), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
