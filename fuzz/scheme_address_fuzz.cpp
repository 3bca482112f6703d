// A photo:// address as the web view hands it to the router. The page's folder holds two files; a file
// beside it must never be served, and a picture's identifier is always one path segment.

#include "bridge/scheme_router.hpp"
#include "common/files.hpp"
#include "common/manual_loop.hpp"
#include "fuzz_check.hpp"

#include <mutex>

using namespace lumisafe;
using namespace std::chrono_literals;
using fuzz::require;

namespace {

constexpr std::string_view kPage = "<!doctype html>page";
constexpr std::string_view kScript = "page script";
// Both files placed outside the web folder hold this text, and neither page file does, so finding
// it in a body proves that the router left the folder.
constexpr std::string_view kSecret = "not for the page";

// Counts calls instead of setting flags, so that a second finish or a fail after a finish shows up
// in the checks.
struct Answer : SchemeResponder {
  int responded = 0, finished = 0, failed = 0;
  std::string body;
  void respond(int, const Headers&) override { ++responded; }
  void send(std::string_view bytes) override { body += bytes; }
  void finish() override { ++finished; }
  void fail() override { ++failed; }
};

struct Machine {
  Machine() {
    const std::filesystem::path& scratch = fuzz::scratchFolder();
    std::filesystem::create_directories(scratch / "web" / "js");
    writeFile(scratch / "web" / "index.html", kPage);
    writeFile(scratch / "web" / "js" / "app.js", kScript);
    writeFile(scratch / "secret.txt", kSecret);
    // Its path begins with the same characters as the page's folder, "web", so a containment test
    // that compares paths as plain text would wrongly let it through.
    writeFile(scratch / "web-private.txt", kSecret);
    auto fetch = [this](const std::string& kind, const std::string& id) -> std::optional<Picture> {
      std::lock_guard lock(mutex);
      fetched.emplace_back(kind, id);
      return Picture{"\xFF\xD8picture", "image/jpeg"};
    };
    router = std::make_shared<SchemeRouter>(scratch / "web", fetch, fetch, pool, loop);
  }

  static void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    require(replaceFileAtomically(file, bytes), "cannot lay out the page's folder");
  }

  ManualLoop loop;
  WorkerPool pool{1};
  std::shared_ptr<SchemeRouter> router;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> fetched;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static Machine machine;
  const std::string_view url = fuzz::text(data, size);
  {
    // The machine outlives each input, so identifiers recorded for the previous address must go or
    // they would be judged again here.
    std::lock_guard lock(machine.mutex);
    machine.fetched.clear();
  }
  auto answer = std::make_shared<Answer>();
  machine.router->start(1, url, answer);
  require(machine.loop.runUntil([&] { return answer->finished + answer->failed > 0 && machine.pool.idle(); },
                                20s),
          "no answer");
  // Callbacks still queued after the first answer run now, so that a duplicate answer is counted
  // before the checks.
  machine.loop.runReady();

  require(answer->finished + answer->failed == 1, "not exactly one answer");
  // With exactly one ending, this means one status before a finish (1 == 1) and none before a fail
  // (0 == 0).
  require(answer->responded == answer->finished, "an answer without its status");
  require(answer->body.find(kSecret) == std::string::npos, "a file outside the page's folder was served");
  std::lock_guard lock(machine.mutex);
  // An address that led to no fetch leaves the list empty and passes; an identifier such as "a/b"
  // stops the run.
  for (const auto& [kind, id] : machine.fetched) {
    require(kind == "thumb" || kind == "orig", "a picture of an unknown kind");
    require(!id.empty() && id.find('/') == std::string::npos, "a picture identifier that is not one segment");
  }
  return 0;
}
