// One message from the page, as JSON text, through the bridge dispatcher to a core of its own: no hub is
// configured, the keychain and settings are in memory, and the library is an empty folder the user allowed.

#include "backup/folder_consent.hpp"
#include "backup/folder_library.hpp"
#include "bridge/bridge_dispatcher.hpp"
#include "common/manual_loop.hpp"
#include "core/keychain_memory.hpp"
#include "core/preference_store_memory.hpp"
#include "fuzz_check.hpp"

using namespace lumisafe;
using namespace std::chrono_literals;
using fuzz::require;

namespace {

class AllowingPrompt final : public ConsentPrompt {
 public:
  explicit AllowingPrompt(std::filesystem::path root) : root_(std::move(root)) {}
  void ask(const std::vector<std::filesystem::path>&, std::function<void(ConsentAnswer)> answer) override {
    answer(ConsentAnswer{true, {root_}});
  }

 private:
  const std::filesystem::path root_;
};

struct Machine {
  Machine() {
    const std::filesystem::path& scratch = fuzz::scratchFolder();
    for (const char* folder : {"support", "resources", "Pictures", "Downloads"})
      std::filesystem::create_directories(scratch / folder);
    auto consent = std::make_shared<FolderConsent>(scratch / "support" / "library.json",
                                                   std::vector<std::filesystem::path>{scratch / "Pictures"});
    FolderLibraryOptions options;
    options.index = scratch / "support" / "library.sqlite";
    options.roots = [consent] { return consent->readableRoots(); };
    library = LibraryParts{std::make_shared<FolderLibrary>(std::move(options)), consent};
  }

  EngineSetup setup() {
    const std::filesystem::path& scratch = fuzz::scratchFolder();
    EngineSetup s;
    s.loop = &loop;
    s.pool = &pool;
    s.environment = {{"LUMISAFE_SUPPORT", (scratch / "support").string()}};
    s.resources = scratch / "resources";
    s.keychain = [](const std::string&) { return std::make_shared<MemoryKeychain>(); };
    s.preferences = [](const std::optional<std::string>&) {
      return std::make_shared<MemoryPreferenceStore>();
    };
    s.library = [this](const std::filesystem::path&) { return library; };
    s.keepAwake = std::make_shared<NoKeepAwake>();
    s.deviceName = [] { return std::string("fuzz"); };
    s.downloads = [scratch] { return scratch / "Downloads"; };
    s.openFile = [](const std::filesystem::path&) {};
    s.consentPrompt = std::make_shared<AllowingPrompt>(scratch / "Pictures");
    s.sync.temporaryFolder = scratch / "support";
    return s;
  }

  ManualLoop loop;
  WorkerPool pool{2};
  LibraryParts library;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static Machine machine;
  // As the window and the command-line front end hand a message over: text that is not JSON is null.
  const Value body = parseJson(fuzz::text(data, size)).value_or(Value());

  // A core of its own for each message, so that one input always takes the same way.
  auto engine = Engine::create(machine.setup());
  auto dispatcher = std::make_shared<BridgeDispatcher>(engine, nullptr);
  int replies = 0;
  std::string answer;
  dispatcher->dispatch(body, [&](BridgeReply reply) {
    ++replies;
    // What goes back to the page.
    answer = reply.value ? toJsonLenient(*reply.value) : reply.error.value_or("");
  });
  require(machine.loop.runUntil([&] { return replies > 0 && machine.pool.idle(); }, 20s), "no reply");
  // Background work the method started, and the engine's delayed change notice, run to their end.
  for (int round = 0; round < 100 && (machine.loop.pending() > 0 || !machine.pool.idle()); ++round) {
    machine.loop.runUntil([&] { return machine.pool.idle(); }, 20s);
    machine.loop.advance(1s);
  }
  require(replies == 1, "not exactly one reply");
  return 0;
}
