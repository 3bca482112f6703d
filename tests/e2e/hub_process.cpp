/*
 * Runs the hub as a child process: a short "init" if the folder has no settings, then "serve" with
 * its output read through a pipe. The constructor takes the address from that output and leaves
 * url_ empty on failure. A positive pid_ marks a child still to be reaped, so kill() resets it and
 * the destructor then does nothing.
 */
#include "hub_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace lumisafe::testing {
namespace {

// `serve` takes only a folder `init` made.
bool initialise(const std::filesystem::path& folder) {
  if (std::filesystem::exists(folder / "settings.json")) return true;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::string dir = folder.string();
    std::vector<std::string> words{LUMISAFE_HUB, "init", dir, "--address", "127.0.0.1", "--port", "0"};
    // The pointers lead into `words`, which must stay alive and unchanged until execv.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(LUMISAFE_HUB, argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

HubProcess::HubProcess(const std::filesystem::path& folder, const std::vector<std::string>& options)
    : folder_(folder) {
  if (!initialise(folder)) return;
  int out[2];
  // Both pipe ends close on exec, but the dup2 copies on 1 and 2 do not inherit that flag and stay
  // open.
  if (pipe2(out, O_CLOEXEC)) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<std::string> words{LUMISAFE_HUB, "serve", folder.string(), "--address", "127.0.0.1",
                                   "--port",     "0"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(LUMISAFE_HUB, argv.data());
    _exit(127);
  }
  // While the parent held a write end, read could not report end of file after the child died.
  close(out[1]);
  // Wait, within a bound, for the line that says it serves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pollfd fd{out[0], POLLIN, 0};
  while (std::chrono::steady_clock::now() < deadline && output_.find("Готов") == std::string::npos) {
    // The 100 ms timeout lets the loop check its deadline even when the hub prints nothing.
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  const std::string marker = "слушает ";
  const auto at = output_.find(marker);
  if (at != std::string::npos && output_.find("Готов") != std::string::npos) {
    const auto start = at + marker.size();
    url_ = output_.substr(start, output_.find_first_of(" \n", start) - start);
  }
}

void HubProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

HubProcess::~HubProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Allows up to 100 × 50 ms, 5 seconds, for a clean stop. Once the child is reaped here, the next
  // waitpid returns -1, so SIGKILL is skipped.
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

}  // namespace lumisafe::testing
