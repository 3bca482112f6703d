/*
 * Starts the program as a separate process and observes it through the system: waitpid for its
 * end, xdotool for its window and /proc for its children. The waits for an exit or a window go
 * through one polling loop. The exit status is stored the first time it is seen, and waitExit,
 * running and the destructor all rely on that stored value, because a process can be reaped only
 * once.
 */
#include "launched_app.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace lumisafe::testing {

using namespace std::chrono_literals;

std::string shellOutput(const std::string& command) {
  // The deleter closes the pipe and waits for the shell; the command's exit status is dropped, so
  // a failure shows only in the text.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The condition is tested before the deadline, so a limit of zero still gives it one try. A
    // slow condition can run past the limit, as it is not interrupted.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::optional<WindowGeometry> windowGeometry(const std::string& window) {
  const std::string out = shellOutput("timeout 10 xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
  std::map<std::string, int> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  // A failed query prints no WIDTH line, which is how a missing window is told from one at 0, 0.
  if (!values.contains("WIDTH")) return std::nullopt;
  return WindowGeometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

LaunchedApp::LaunchedApp(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::filesystem::path& log) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Applied after the inherited variables, so a test's value replaces the inherited one instead of
  // standing beside it as a duplicate.
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers reach into envText, which must be complete by now: adding to it later could
  // move the strings.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {LUMISAFE_APP_PROGRAM};
  argText.insert(argText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error is copied from the log opened just above, so the order matters. Appending keeps
  // the output of earlier launches in the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

LaunchedApp::~LaunchedApp() {
  // After the process is reaped its pid may belong to another one, so no signal is sent once the
  // status is known.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!waitExit(10s)) {
    ::kill(pid_, SIGKILL);
    waitExit(10s);
  }
}

std::optional<int> LaunchedApp::waitExit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  eventually(
      [this] {
        int status = 0;
        // waitpid gives 0 while the process runs. An exit with 3 is stored as 3, and an end by
        // SIGKILL, signal 9, as 137.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_.has_value();
      },
      limit);
  return status_;
}

bool LaunchedApp::running() { return pid_ > 0 && !waitExit(0ms); }

std::string LaunchedApp::window(std::chrono::milliseconds limit) const {
  std::string found;
  eventually(
      [&] {
        const std::string out = shellOutput("timeout 10 xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                                            " --name '^Lumisafe$' 2>/dev/null");
        found = out.substr(0, out.find('\n'));
        return !found.empty();
      },
      limit);
  return found;
}

std::vector<pid_t> LaunchedApp::descendants() const {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The program name in parentheses may itself hold spaces or ")", so the last ")" is sought.
    // From "42 (a) b) S 7" the rest is "S 7": the state, then the parent. A process that ended
    // meanwhile leaves no text and is skipped.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  std::set<pid_t> inside = {pid_};
  // Repeats until a pass adds nothing, since a child may have a lower pid than its parent. With
  // root 100, 120 under 100 and 90 under 120, the first pass adds 120 and the second 90.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents)
      if (inside.contains(parent) && inside.insert(child).second) grew = true;
  }
  inside.erase(pid_);
  return {inside.begin(), inside.end()};
}

}  // namespace lumisafe::testing
