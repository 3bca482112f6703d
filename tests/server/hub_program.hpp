#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumisafe::testing {

// The hub command run as the operator runs it, with its output collected: standard output and error
// together in the order they came, and standard error alone.
class HubProgram {
 public:
  // `environment`: "NAME=value" entries added to this process's own.
  explicit HubProgram(std::vector<std::string> args, const std::vector<std::string>& environment = {});
  ~HubProgram();
  HubProgram(const HubProgram&) = delete;
  HubProgram& operator=(const HubProgram&) = delete;

  // Reads output until it contains `marker` (true) or the process ends (false); at most a minute.
  bool readUntil(const std::string& marker);
  // Waits for the process to end, at most a minute, then ends it; -1 unless it exited by itself.
  int finish();

  void signal(int number);
  const std::string& text() const { return text_; }
  const std::string& errors() const { return errors_; }

 private:
  // Reads what is ready within 100 ms; false once both streams are closed.
  bool readSome();

  pid_t pid_ = -1;
  int output_ = -1;
  int errorOutput_ = -1;
  bool exited_ = false;
  std::string text_;
  std::string errors_;
};

// Runs the command to its end, expecting `expected` as its exit status; returns all it wrote.
std::string runHub(const std::vector<std::string>& args, int expected = 0,
                   const std::vector<std::string>& environment = {});
// The first group of `pattern` in `text`; empty when it does not match.
std::string firstMatch(const std::string& text, const std::string& pattern);

}  // namespace lumisafe::testing
