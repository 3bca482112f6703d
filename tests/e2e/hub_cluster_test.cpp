// Several lumisafe-hub instances on one data folder behind HAProxy, driven by real lumisafe-cli processes.
#include "background_program.hpp"
#include "hub_cluster_fixture.hpp"

#include <sys/wait.h>

#include <optional>
#include <thread>

namespace lumisafe::testing {
namespace {

constexpr std::uint64_t kChunk = 4u << 20;  // the client's chunk size

// Waits, at most `limit`, for `done`; whether it came.
template <class Done>
bool waitFor(Done done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

TEST_F(HubClusterTest, AnInstanceKilledMidVideoCostsNoFileAndTheSurvivorsAgree) {
  const auto library = box / "library";
  std::map<std::string, std::filesystem::path> sources;  // sha -> file
  for (int n = 0; n < 200; ++n) {
    const auto file = library / ("Альбом " + std::to_string(n / 100 + 1)) / ("IMG_" + std::to_string(n) + ".jpg");
    sources[writePhoto(file, n)] = file;
  }
  constexpr std::uint64_t kVideoSize = 12 * kChunk;  // 48 MiB
  std::set<std::string> videos;
  for (int n = 1; n <= 3; ++n) {
    const std::string bytes = randomBytes(kVideoSize, 40 + n);
    const auto file = library / "Видео" / ("VID_" + std::to_string(n) + ".mp4");
    writeFile(file, bytes);
    const std::string sha = sha256(bytes);
    videos.insert(sha);
    sources[sha] = file;
  }
  ASSERT_EQ(sources.size(), 203u) << "every file has content of its own";
  std::set<std::string> expected;
  for (const auto& [sha, file] : sources) expected.insert(sha);

  Computer& laptop = computer("laptop");
  registerOn(laptop, "anna@example.org");
  // Whether a video's upload is under way with at least two chunks to go, as the shared data folder shows
  // it, whichever instance writes it.
  const auto videoUnderWay = [&]() -> bool {
    for (const auto& file : partials()) {
      const std::string name = file.filename().string();
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      if (!error && videos.contains(name.substr(0, 64)) && size >= kChunk && size + 2 * kChunk <= kVideoSize)
        return true;
    }
    return false;
  };

  BackgroundProgram first(LUMISAFE_CLI, {"--library", library.string(), "backup"}, laptop.env(),
                          box / "first run.txt");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitFor([&] { return videoUnderWay() || !first.running(); }, std::chrono::seconds(150)));
  ASSERT_TRUE(first.running()) << "the backup ended before a video was under way\n" << readFile(box / "first run.txt");
  // Only the video moves now (one file at a time): every relay lets two more MiB through, and the one
  // that reaches its mark carries it. The kill then lands in the middle of a chunk.
  std::vector<std::uint64_t> marks;
  for (const auto& relay : relays) {
    marks.push_back(relay->fromClients() + (2u << 20));
    relay->holdAt(marks.back());
  }
  std::optional<std::size_t> carrier;
  waitFor(
      [&] {
        for (std::size_t i = 0; i < relays.size(); ++i)
          if (relays[i]->fromClients() >= marks[i]) carrier = i;
        return carrier.has_value();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(carrier) << readFile(box / "first run.txt");
  const int carrierPort = relays[*carrier]->port();
  instances[*carrier]->kill();
  // Its address refuses connections from now on, as a dead machine's would.
  relays[*carrier].reset();
  for (const auto& relay : relays)
    if (relay) relay->release();
  EXPECT_TRUE(waitFor([&] { return proxy->state(carrierPort).starts_with("DOWN"); }, std::chrono::seconds(5)))
      << "the killed instance is still in rotation: " << proxy->state(carrierPort);

  ASSERT_TRUE(waitFor([&] { return !first.running(); }, std::chrono::seconds(180)))
      << readFile(box / "first run.txt");
  // One run is enough: the chunk cut off went over a kept-alive connection that died before any answer,
  // which libcurl sends again on a fresh one; HAProxy gives that to a live instance, which finds the
  // upload where the shared data folder has it and takes the chunk at the same offset.
  const std::string output = readFile(box / "first run.txt");
  ASSERT_TRUE(WIFEXITED(first.status()) && WEXITSTATUS(first.status()) == 0)
      << exitText(first.status()) << "\n" << output;
  EXPECT_NE(output.find("Готово: 203 из 203 за "), std::string::npos) << output;
  EXPECT_NE(output.find(", отправлено 203 ("), std::string::npos) << output;

  EXPECT_EQ(storeMismatches(expected), "");
  EXPECT_EQ(storedObjects(), expected.size());
  EXPECT_TRUE(partials().empty()) << partials().front();
  std::optional<std::map<std::string, Value>> seen;
  for (int i = 0; i < kInstances; ++i) {
    if (i == static_cast<int>(*carrier)) continue;
    laptop.reach(instances[i]->url());
    std::size_t items = 0;
    const std::map<std::string, Value> listing = laptop.listing(&items);
    EXPECT_EQ(items, expected.size()) << "instance " << i;
    std::set<std::string> listed;
    for (const auto& [sha, item] : listing) listed.insert(sha);
    EXPECT_EQ(listed, expected) << "instance " << i;
    for (const std::string& sha : videos) EXPECT_EQ(listing.at(sha).value("size", std::uint64_t{0}), kVideoSize);
    if (seen) {
      EXPECT_EQ(listing, *seen) << "instances answer the same listing";
    }
    seen = listing;
  }
}

// Two accounts and one account on two computers back up at once through the balancer: each account sees
// exactly its own files, an account holds each content once, and the store holds each content once.
TEST_F(HubClusterTest, ConcurrentAccountsAndDevicesKeepTheirFilesApartAndOnce) {
  struct Library {
    std::string computer;
    std::string login;
    std::vector<int> photos;  // JPEGs by writePhoto's number
    bool video;               // the one shared video
  };
  const auto range = [](int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n < to; ++n) numbers.push_back(n);
    return numbers;
  };
  // Boris's two computers share 30 photos and the video; Anna holds 10 of the same photos in her account.
  std::vector<Library> libraries = {
      {"anna", "anna@example.org", range(100, 120), false},
      {"boris-laptop", "boris@example.org", range(0, 45), true},
      {"boris-desktop", "boris@example.org", range(15, 60), true},
  };
  for (int n = 0; n < 10; ++n) libraries[0].photos.push_back(20 + n);
  const std::string video = randomBytes(3 * kChunk + 1234, 77);

  std::map<std::string, std::set<std::string>> owned;  // login -> shas
  std::set<std::string> everything;
  std::vector<Computer*> machines;
  for (const Library& library : libraries) {
    const auto folder = box / ("library " + library.computer);
    for (const int n : library.photos) {
      const std::string sha = writePhoto(folder / ("IMG_" + std::to_string(n) + ".jpg"), n);
      owned[library.login].insert(sha);
      everything.insert(sha);
    }
    if (library.video) {
      writeFile(folder / "Видео" / "общее.mp4", video);
      owned[library.login].insert(sha256(video));
      everything.insert(sha256(video));
    }
    machines.push_back(&computer(library.computer));
  }
  registerOn(*machines[0], "anna@example.org");
  registerOn(*machines[1], "boris@example.org");
  signInOn(*machines[2], "boris@example.org");

  std::vector<std::unique_ptr<BackgroundProgram>> runs;
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    runs.push_back(std::make_unique<BackgroundProgram>(
        LUMISAFE_CLI,
        std::vector<std::string>{"--library", (box / ("library " + libraries[i].computer)).string(), "backup"},
        machines[i]->env(), box / (libraries[i].computer + ".txt")));
    ASSERT_TRUE(runs.back()->started());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string log = box / (libraries[i].computer + ".txt");
    ASSERT_TRUE(waitFor([&] { return !runs[i]->running(); }, std::chrono::seconds(180))) << readFile(log);
    EXPECT_TRUE(WIFEXITED(runs[i]->status()) && WEXITSTATUS(runs[i]->status()) == 0)
        << libraries[i].computer << ": " << exitText(runs[i]->status()) << "\n"
        << readFile(log);
  }

  for (std::size_t i = 0; i < libraries.size(); ++i) {
    std::size_t items = 0;
    const std::map<std::string, Value> listing = machines[i]->listing(&items);
    std::set<std::string> listed;
    for (const auto& [sha, item] : listing) listed.insert(sha);
    EXPECT_EQ(listed, owned[libraries[i].login]) << libraries[i].computer << " sees its account's files only";
    EXPECT_EQ(items, listed.size()) << libraries[i].computer << ": a file listed twice";
  }
  EXPECT_EQ(storeMismatches(everything), "");
  EXPECT_EQ(storedObjects(), everything.size()) << "one stored copy per content";
  EXPECT_TRUE(partials().empty()) << partials().front();

  // The operator's view agrees: photos per account.
  ProgramResult accounts = runProgram(LUMISAFE_HUB, {"accounts", dataFolder().string()}, {});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  for (const auto& [login, shas] : owned)
    EXPECT_NE(accounts.out.find(login + "\t" + std::to_string(shas.size()) + "\t"), std::string::npos)
        << accounts.out;
}

}  // namespace
}  // namespace lumisafe::testing
