/*
 * Runs the hub executable as a child process and gathers what it writes through two pipes. All
 * reading goes through readSome, which readUntil repeats until a marker shows up and finish
 * repeats until both streams end, before it collects the exit status. runHub wraps the whole
 * sequence for commands that end by themselves.
 */
#include "hub_program.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumisafe::testing {

HubProgram::HubProgram(std::vector<std::string> args, const std::vector<std::string>& environment) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  // The caller's entries go ahead of the inherited ones, as getenv commonly returns the first of
  // two entries with one name.
  std::vector<std::string> variables(environment);
  for (char** at = environ; *at; ++at) variables.emplace_back(*at);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int end : {out[0], out[1], err[0], err[1]}) close(end);
    std::vector<char*> argv;
    args.insert(args.begin(), LUMISAFE_HUB_EXE);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    execve(LUMISAFE_HUB_EXE, argv.data(), envp.data());
    // Reached only if execve failed. _exit leaves without running the exit handlers copied from
    // the test process; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // While this process held a write end, reading would never come to the end of the stream.
  close(out[1]);
  close(err[1]);
  output_ = out[0];
  errorOutput_ = err[0];
}

HubProgram::~HubProgram() {
  // Kills and reaps a child that finish has not collected, so a test that stops early leaves no
  // process behind.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
  if (errorOutput_ >= 0) close(errorOutput_);
}

bool HubProgram::readSome() {
  pollfd ready[2] = {{output_, POLLIN, 0}, {errorOutput_, POLLIN, 0}};
  if (output_ < 0 && errorOutput_ < 0) return false;
  // A quiet 100 ms is not the end: true sends the caller back to check its deadline. poll skips a
  // stream already closed, as its descriptor is -1.
  if (poll(ready, 2, 100) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (ready[i].revents == 0) continue;
    char block[4096];
    const ssize_t got = read(ready[i].fd, block, sizeof block);
    // A reference, so that setting -1 below marks the member itself as closed.
    int& fd = i == 0 ? output_ : errorOutput_;
    if (got <= 0) {
      close(fd);
      fd = -1;
      continue;
    }
    text_.append(block, static_cast<std::size_t>(got));
    if (i == 1) errors_.append(block, static_cast<std::size_t>(got));
  }
  return true;
}

bool HubProgram::readUntil(const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (text_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    if (!readSome()) break;
  return text_.find(marker) != std::string::npos;
}

int HubProgram::finish() {
  readUntil("\x01");  // everything up to the end of its output
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The process can outlive its output, so its end is polled for separately, with a minute of its
  // own.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exited_ = true;
  // A process ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HubProgram::signal(int number) {
  kill(pid_, number);
}

std::string runHub(const std::vector<std::string>& args, int expected,
                   const std::vector<std::string>& environment) {
  HubProgram program(args, environment);
  EXPECT_EQ(program.finish(), expected) << program.text();
  return program.text();
}

std::string firstMatch(const std::string& text, const std::string& pattern) {
  std::smatch found;
  if (!std::regex_search(text, found, std::regex(pattern))) return {};
  return found[1].str();
}

}  // namespace lumisafe::testing
