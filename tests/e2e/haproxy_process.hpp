#pragma once

#include "background_program.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumisafe::testing {

// HAProxy in TCP mode on 127.0.0.1 at a free port, sending each new connection to the next of `backends`
// (ports on 127.0.0.1) in turn, stopped with the object. TLS passes through, so every backend must show
// the same certificate. Each backend is checked every 200 ms: two failures take it out of rotation, one
// success brings it back. With `healthPath` the check is an HTTP GET of that path over TLS that must
// answer 200; without it, a TLS handshake.
class HaproxyProcess {
 public:
  HaproxyProcess(const std::filesystem::path& folder, const std::vector<int>& backends,
                 const std::string& healthPath = {});
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // What HAProxy printed, for a failure's message.
  std::string output() const;
  // "UP", "DOWN" (or a transition such as "UP 1/2") for the backend on `backendPort`, from HAProxy's
  // own statistics; empty when it cannot be asked.
  std::string state(int backendPort) const;

 private:
  std::string ask(const std::string& command) const;

  std::filesystem::path folder_;
  std::vector<int> backends_;
  std::unique_ptr<BackgroundProgram> program_;  // stopped and reaped with the object
  int port_ = 0;
};

}  // namespace lumisafe::testing
