// lumisafe-cli restore against a real lumisafe-hub: what a backup sent comes back byte for byte.
#include "background_program.hpp"
#include "end_to_end_fixture.hpp"
#include "tcp_relay.hpp"

#include <sys/wait.h>

#include <random>
#include <set>
#include <thread>

namespace lumisafe::testing {
namespace {

// The contents of every file under `folder`, leaving out the restore's own working folder.
std::multiset<std::string> contentsUnder(const std::filesystem::path& folder) {
  std::multiset<std::string> contents;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it);
       ++it) {
    if (it->path().filename() == ".lumisafe-restore") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) contents.insert(readFile(it->path()));
  }
  return contents;
}

TEST_F(EndToEndTest, RestoreBringsBackEveryItemByteForByteAndOnlyOnce) {
  const auto library = box / "library";
  std::multiset<std::string> sent;
  // Names that clash once laid out by date, a nested folder, Cyrillic and a photo larger than one piece.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"IMG_1.jpg", std::string(2000, 'a')},
      {"Отпуск/IMG_1.jpg", std::string(3000, 'b')},
      {"Отпуск/день 1/Море %D0.jpg", std::string(5 << 20, 'c') + "end"},
      {"видео.mp4", std::string(4000, 'd')},
  };
  for (const auto& [name, tail] : files) {
    const std::string bytes = (name.ends_with(".mp4") ? std::string("\0\0\0\x18"
                                                                    "ftypmp42",
                                                                    12)
                                                      : std::string("\xFF\xD8\xFF\xE0")) +
                              name + tail;
    writeFile(library / name, bytes);
    sent.insert(bytes);
  }
  registerAccount();
  ProgramResult backup = cli({"--library", library.string(), "backup"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;

  const auto folder = box / "restored";
  ProgramResult first = cli({"restore", folder.string(), "--jobs", "2"});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Готово: 4 из 4"), std::string::npos) << first.out;
  EXPECT_EQ(contentsUnder(folder), sent);

  ProgramResult second = cli({"restore", folder.string()});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("Готово: 4 из 4, скачано 0 Б\n"), std::string::npos) << second.out;
  EXPECT_EQ(contentsUnder(folder), sent);
}

// Ctrl+C stops a restore with what arrived kept; the next run fetches only the rest. The relay holds the
// client's next request back once the download has begun, so the interrupt lands mid-file on any machine.
TEST_F(EndToEndTest, AnInterruptedRestoreStopsCleanlyAndTheNextRunResumes) {
  const auto library = box / "library";
  std::string video(40u << 20, '\0');
  std::mt19937_64 random(7);
  for (auto& byte : video) byte = static_cast<char>(random());
  video.replace(0, 12,
                std::string("\0\0\0\x18"
                            "ftypmp42",
                            12));
  writeFile(library / "долгое.mp4", video);
  registerAccount();
  ASSERT_EQ(cli({"--library", library.string(), "backup"}).status, 0);

  TcpRelay relay(std::stoi(hub->url().substr(hub->url().rfind(':') + 1)));
  ASSERT_TRUE(relay.ready());
  Value config = parseJson(readFile(hub->hubJson())).value_or(Value());
  config["url"] = "https://127.0.0.1:" + std::to_string(relay.port());
  writeFile(box / "resources" / "hub.json", toJsonLenient(config));

  const auto folder = box / "restored";
  const auto received = [&] {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder / ".lumisafe-restore", error))
      if (entry.path().extension() == ".part") bytes = std::max<std::uint64_t>(bytes, entry.file_size(error));
    return bytes;
  };
  BackgroundProgram first(LUMISAFE_CLI, {"restore", folder.string(), "--jobs", "1"}, env,
                          box / "first run.txt");
  ASSERT_TRUE(first.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (received() == 0 && first.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  relay.holdAt(relay.fromClients());
  ASSERT_TRUE(first.running()) << readFile(box / "first run.txt");
  first.interrupt();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  relay.release();
  while (first.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(first.running());
  const std::string firstOutput = readFile(box / "first run.txt");
  ASSERT_TRUE(WIFEXITED(first.status())) << firstOutput;
  EXPECT_EQ(WEXITSTATUS(first.status()), 130) << firstOutput;
  EXPECT_NE(firstOutput.find("Остановлено"), std::string::npos) << firstOutput;
  const std::uint64_t kept = received();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, video.size());

  ProgramResult second = cli({"restore", folder.string()});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(contentsUnder(folder), std::multiset<std::string>{video});
  // What the first run kept is not fetched again: the second run brings less than the whole file.
  EXPECT_EQ(second.out.find("скачано 40 МБ"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("скачано "), std::string::npos) << second.out;
}

TEST_F(EndToEndTest, RestoreNeedsAnAccountAndAFolderItCanWrite) {
  ProgramResult signedOut = cli({"restore", (box / "restored").string()});
  EXPECT_EQ(signedOut.status, 1);
  EXPECT_EQ(signedOut.err, "lumisafe-cli: not signed in: run lumisafe-cli login LOGIN first\n");

  registerAccount();
  // A front end without a window has nobody to ask for a folder.
  EXPECT_EQ(call("restore.start"), (Value{{"error", "Не выбрана папка"}}));
  writeFile(box / "a file", "x");
  ProgramResult unwritable = cli({"restore", (box / "a file" / "restored").string()});
  EXPECT_EQ(unwritable.status, 1) << unwritable.out << unwritable.err;
  EXPECT_NE(unwritable.out.find("Папка недоступна для записи"), std::string::npos) << unwritable.out;
}

}  // namespace
}  // namespace lumisafe::testing
