#pragma once

#include "common/file_descriptor.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe {

// A helper program running beside this one, joined to it by a stream socket that the helper finds on its
// descriptor 3. Its standard input and output are /dev/null; it shares standard error. It runs in a process
// group of its own, so that a Ctrl+C meant for this program does not end it in the middle of a job.
// Letting go of the handle kills and reaps the helper.
class HelperProcess {
 public:
  static std::optional<HelperProcess> start(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments);
  ~HelperProcess();
  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&& other) noexcept;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  int channel() const { return channel_.get(); }
  pid_t pid() const { return pid_; }

 private:
  HelperProcess(pid_t pid, FileDescriptor channel) : pid_(pid), channel_(std::move(channel)) {}
  void end();

  pid_t pid_ = -1;
  FileDescriptor channel_;
};

}  // namespace lumisafe
