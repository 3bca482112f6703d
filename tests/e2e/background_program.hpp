#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumisafe::testing {

// A program left running while the test acts, its output going to a file; killed and reaped with the
// object if it still runs then.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& output);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  bool running();
  // Kills it with SIGKILL and returns its wait status.
  int kill();
  // Sends SIGINT, as Ctrl+C in a terminal does; running() then tells when it has ended.
  void interrupt();
  // The wait status once running() has said false.
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace lumisafe::testing
