/*
 * Starts a program with its output sent to a file, then follows it by process id until its end has
 * been collected. running() polls without blocking while kill() blocks; whichever collects the
 * child first sets reaped_ and leaves the wait status in status_. From then on no method signals
 * or waits for that id, because the system may give it to another process.
 */
#include "background_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumisafe::testing {

BackgroundProgram::BackgroundProgram(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& output) {
  // Everything the child needs is made before the fork, which leaves it only async-signal-safe calls.
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    // An entry is compared by the part before its first '=', so an inherited PATH=/bin is dropped
    // when the map names PATH, and the child doesn't get both values.
    if (!environment.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string file = output.string();

  pid_ = fork();
  if (pid_ == 0) {
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || nothing < 0) _exit(127);
    // The copies dup2 makes don't carry the close-on-exec flag, so 0, 1 and 2 survive execve while
    // the descriptors opened above close.
    dup2(nothing, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which exit would run and flush a second time.
    _exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (started() && !reaped_) kill();
}

bool BackgroundProgram::running() {
  if (!started() || reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int BackgroundProgram::kill() {
  if (!started() || reaped_) return status_;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  reaped_ = true;
  return status_;
}

void BackgroundProgram::interrupt() {
  if (started() && !reaped_) ::kill(pid_, SIGINT);
}

}  // namespace lumisafe::testing
