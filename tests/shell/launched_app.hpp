#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::testing {

// Runs a shell command and returns what it printed; every command is given a time limit by its caller.
std::string shellOutput(const std::string& command);

// Polls until `condition` holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The X window's place and size, by xdotool; none when the window is gone.
std::optional<WindowGeometry> windowGeometry(const std::string& window);

// The lumisafe program started from outside, as a user would: its own environment, its output kept in a log.
class LaunchedApp {
 public:
  LaunchedApp(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
              const std::filesystem::path& log);
  // Asks the program to end, and kills it if it does not within a few seconds.
  ~LaunchedApp();
  LaunchedApp(const LaunchedApp&) = delete;
  LaunchedApp& operator=(const LaunchedApp&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the program ended within `limit`; none while it runs.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  bool running();
  // The id of the application's visible window ("" when it did not show within `limit`).
  std::string window(std::chrono::milliseconds limit) const;
  // Pids of every process started under this one (WebKit's web and network processes among them).
  std::vector<pid_t> descendants() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace lumisafe::testing
