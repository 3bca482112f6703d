#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumisafe::testing {

// A real lumisafe-hub serving a data folder on 127.0.0.1 at a free port, stopped with the object.
class HubProcess {
 public:
  HubProcess(const std::filesystem::path& folder, const std::vector<std::string>& options = {});
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  bool ready() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  // The client configuration the hub wrote: {"url", "fingerprint"}.
  std::filesystem::path hubJson() const { return folder_ / "hub.json"; }
  const std::string& output() const { return output_; }
  int port() const { return url_.empty() ? 0 : std::stoi(url_.substr(url_.rfind(':') + 1)); }
  // Ends it at once with SIGKILL, as a crash or a power cut would, and reaps it.
  void kill();

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string url_;
  std::string output_;
};

}  // namespace lumisafe::testing
