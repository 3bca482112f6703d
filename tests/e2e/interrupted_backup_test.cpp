// A backup killed mid-upload, against the real hub: the next run goes on from what the hub holds.
#include "background_program.hpp"
#include "end_to_end_fixture.hpp"
#include "tcp_relay.hpp"

#include <sys/wait.h>

#include <optional>
#include <sstream>
#include <thread>

namespace lumisafe::testing {
namespace {

constexpr std::uint64_t kChunk = 4u << 20;  // the client's chunk size

int portOf(const std::string& url) {
  return std::stoi(url.substr(url.rfind(':') + 1));
}

class InterruptedBackupTest : public EndToEndTest {
 protected:
  // The client reaches the hub through `relay` from now on.
  void reachThrough(const TcpRelay& relay) {
    Value config = parseJson(readFile(hub->hubJson())).value_or(Value());
    config["url"] = "https://127.0.0.1:" + std::to_string(relay.port());
    writeFile(box / "resources" / "hub.json", toJsonLenient(config));
  }
};

TEST_F(InterruptedBackupTest, ABackupKilledMidVideoResumesFromTheHubsOffset) {
  const auto library = box / "library";
  const std::string video = randomBytes(12 * kChunk + 54321, 11);
  const std::string sha = sha256(video);
  writeFile(library / "Поездка" / "долгое видео.mp4", video);
  registerAccount();

  // The client reaches the hub through a relay, which lets three chunks and part of a fourth through, then
  // holds: the kill then lands in the middle of the upload however fast the machine is.
  TcpRelay relay(portOf(hub->url()));
  ASSERT_TRUE(relay.ready());
  reachThrough(relay);

  const auto partialSize = [&]() -> std::optional<std::uint64_t> {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box / "hub" / "uploads", error))
      if (entry.path().filename().string().starts_with(sha)) return entry.file_size();
    return std::nullopt;
  };

  const std::uint64_t mark = relay.fromClients() + 3 * kChunk + (1u << 20);
  relay.holdAt(mark);
  BackgroundProgram first(LUMISAFE_CLI, {"--library", library.string(), "backup"}, env,
                          box / "first run.txt");
  ASSERT_TRUE(first.started());
  bool held = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!held && first.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = relay.fromClients() >= mark && partialSize() == 3 * kChunk;
  }
  ASSERT_TRUE(held) << "sent " << relay.fromClients() << ", the hub holds " << partialSize().value_or(0)
                    << "\n"
                    << readFile(box / "first run.txt");
  const int killed = first.kill();
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "the backup ended before it was killed";
  relay.release();

  // The chunk cut short is not kept: the hub offers to go on after the three whole ones.
  const Value probe = hubGet("/v1/photos/" + sha + "/upload");
  ASSERT_EQ(probe.value("status", 0), 200) << probe;
  EXPECT_EQ(probe["json"], (Value{{"exists", false}, {"offset", 3 * kChunk}}));
  EXPECT_EQ(partialSize(), 3 * kChunk);

  const std::uint64_t before = relay.fromClients();
  ProgramResult second = cli({"--library", library.string(), "backup"});
  const std::uint64_t sent = relay.fromClients() - before;
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("Готово: 1 из 1 за "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(", отправлено 1 ("), std::string::npos) << second.out;
  // Only what the hub lacked went again, the chunk cut short among it: the margin, for requests' headers
  // and TLS framing, is far less than a chunk, so no chunk the hub held was sent twice.
  const std::uint64_t rest = video.size() - 3 * kChunk;
  EXPECT_GE(sent, rest);
  EXPECT_LT(sent, rest + (512u << 10));

  EXPECT_EQ(partialSize(), std::nullopt) << "the finished upload left its partial file behind";
  const Value listing = hubGet("/v1/photos?limit=100");
  ASSERT_EQ(listing.value("status", 0), 200) << listing;
  const Value items = listing["json"].value("items", Value::array());
  ASSERT_EQ(items.size(), 1u) << listing;
  EXPECT_EQ(items[0].value("sha", ""), sha);
  EXPECT_EQ(items[0].value("size", std::uint64_t{0}), video.size());
  ProgramResult original = cli({"get", "photo://app/orig/" + sha, "-o", (box / "orig").string()});
  ASSERT_EQ(original.status, 0) << original.err;
  EXPECT_EQ(sha256(readFile(box / "orig")), sha) << "the hub's copy is byte-identical";
}

// Ctrl+C stops a backup between pieces: it says so in its summary and exits with 130, and the next run
// finishes the file. The relay holds the upload once it has begun, so the interrupt lands mid-file.
TEST_F(InterruptedBackupTest, CtrlCStopsABackupWithItsSummaryAndStatus130) {
  const auto library = box / "library";
  writeFile(library / "видео.mp4", randomBytes(3 * kChunk, 12));
  registerAccount();
  TcpRelay relay(portOf(hub->url()));
  ASSERT_TRUE(relay.ready());
  reachThrough(relay);

  const std::uint64_t mark = relay.fromClients() + (1u << 20);
  relay.holdAt(mark);
  BackgroundProgram first(LUMISAFE_CLI, {"--library", library.string(), "backup", "--json"}, env,
                          box / "first run.txt");
  ASSERT_TRUE(first.started());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (relay.fromClients() < mark && first.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(first.running()) << readFile(box / "first run.txt");
  first.interrupt();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  relay.release();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (first.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(first.running());
  const std::string output = readFile(box / "first run.txt");
  ASSERT_TRUE(WIFEXITED(first.status())) << output;
  EXPECT_EQ(WEXITSTATUS(first.status()), 130) << output;
  // The file holds standard error too, where a sanitizer build may add its report after the last line.
  std::string printed;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);)
    if (line.starts_with("{")) printed += line + "\n";
  const auto lines = jsonLines(printed);
  ASSERT_TRUE(lines && !lines->empty()) << output;
  const Value& summary = lines->back();
  EXPECT_EQ(summary["event"], "summary") << output;
  EXPECT_EQ(summary["stopped"], true) << output;
  EXPECT_EQ(summary["uploaded"], 0) << output;
  EXPECT_EQ(summary["failedCount"], 0) << "a stop is no failure: " << output;

  ProgramResult second = cli({"--library", library.string(), "backup"});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find(", отправлено 1 ("), std::string::npos) << second.out;
}

}  // namespace
}  // namespace lumisafe::testing
