/*
 * Kills a real backup process during an upload and checks that a second one finishes the job from
 * the offset the hub holds. The hub runs inside the test, and its chunk callback both counts
 * arrivals and slows them, so that the kill lands before the upload ends. Afterwards the hub's
 * request log shows where the second process went on and how much was sent twice.
 */
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"
#include "support/upload_hub.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <map>
#include <random>

extern char** environ;

namespace lumisafe::testing {
namespace {

// The chunk size the test counts by: the video is ten of these and 12345 bytes, which makes 11
// chunks.
constexpr std::size_t kChunk = 4194304;

// The argv entries point into the strings of arguments, which must live until posix_spawn returns.
// The caller has to reap the child with waitFor.
pid_t startBackup(const Sandbox& sandbox, const TestHub& hub) {
  const std::vector<std::string> arguments = {LUMISAFE_BACKUP_ONCE,
                                              (sandbox / "support").string(),
                                              (sandbox / "Pictures").string(),
                                              (sandbox / "tmp").string(),
                                              hub.url(),
                                              testCertificates().selfSigned.leafFingerprint};
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return child;
}

// Returns the raw wait status, to be read with WIFEXITED, WIFSIGNALED and their kin.
int waitFor(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A backup killed in the middle of a large upload resumes, in a new process, from what the hub holds.
TEST(CrashResumeTest, AKilledUploadResumesFromTheHubsOffset) {
  Sandbox sandbox;
  std::filesystem::create_directories(sandbox / "tmp");
  std::string video(10 * kChunk + 12345, '\0');
  // A fixed seed gives the same video on each run.
  std::mt19937 random(7);
  for (auto& byte : video) byte = static_cast<char>(random());
  writeFile(sandbox / "Pictures/long video.mp4", video);

  TestHub hub;
  UploadHub uploads(hub);
  std::mutex mutex;
  std::condition_variable arrived;
  int chunks = 0;
  uploads.onChunk([&](const RecordedRequest&) {
    {
      // The lock is released before the sleep, so the waiting test can wake and send the kill
      // while this chunk is being held up.
      std::lock_guard lock(mutex);
      ++chunks;
    }
    arrived.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // keep the upload going while the test acts
  });

  const pid_t first = startBackup(sandbox, hub);
  {
    std::unique_lock lock(mutex);
    // When the third chunk is announced it may not be stored yet, hence the lower bound of two
    // chunks held after the kill.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return chunks >= 3; }));
  }
  // SIGKILL cannot be caught, so the process gets no chance to save or tidy up anything.
  kill(first, SIGKILL);
  const int killed = waitFor(first);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "the backup ended before it was killed";
  // The file went up from where it lies: the killed process left no copy of it behind.
  const auto exports = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "tmp"))
      found.push_back(entry.path());
    return found;
  };
  EXPECT_TRUE(exports().empty());
  const std::string sha = sha256Hex(video);
  const auto partial = uploads.stored(sha);
  ASSERT_TRUE(partial && !partial->complete);
  const std::size_t heldAfterKill = partial->bytes.size();
  EXPECT_GE(heldAfterKill, 2 * kChunk);

  // Removes the delay, so the second process uploads at full speed.
  uploads.onChunk({});
  const int resumed = waitFor(startBackup(sandbox, hub));
  ASSERT_TRUE(WIFEXITED(resumed) && WEXITSTATUS(resumed) == 0);
  ASSERT_TRUE(uploads.stored(sha)->complete);
  EXPECT_EQ(uploads.stored(sha)->bytes, video);
  EXPECT_TRUE(exports().empty());

  // The second process asked first and went on from the hub's offset; at most the chunk in flight went twice.
  std::map<std::string, int> sentAt;
  int probes = 0;
  std::string firstOffsetAfterProbe;
  for (const auto& request : hub.requests()) {
    if (request.method == "GET") ++probes;
    if (request.method != "PUT" || request.target != "/v1/photos/" + sha) continue;
    // Each process sends one GET, so after the second GET the requests come from the second
    // process, and its first PUT shows the offset it resumed from.
    if (probes == 2 && firstOffsetAfterProbe.empty()) firstOffsetAfterProbe = request.header("X-Offset");
    ++sentAt[request.header("X-Offset")];
  }
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(firstOffsetAfterProbe, std::to_string(heldAfterKill));
  int twice = 0;
  for (const auto& [offset, times] : sentAt) {
    EXPECT_LE(times, 2) << offset;
    // An offset seen twice is a chunk the first process sent but the hub had not kept when the
    // kill came.
    twice += times == 2;
  }
  EXPECT_LE(twice, 1);
  // The offsets run from 0 to ten chunks in whole steps. Resuming anywhere else would add further
  // distinct offsets.
  EXPECT_EQ(sentAt.size(), 11u);
  EXPECT_NE(readFile(sandbox / "support/backup.json").find(sha), std::string::npos);
}

}  // namespace
}  // namespace lumisafe::testing
