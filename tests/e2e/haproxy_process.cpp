/*
 * Runs HAProxy as a child process for tests and reads server states back over its admin socket.
 * The constructor picks a port, writes a configuration and waits until a connection succeeds; only
 * then is port_ set, so zero means the start failed. state() parses what ask() returns, and both
 * depend on names written by configuration(): the admin.sock path, the "instances" backend and the
 * hub<port> servers.
 */
#include "haproxy_process.hpp"

#include "common/file_descriptor.hpp"
#include "support/sandbox.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace lumisafe::testing {
namespace {

constexpr const char* kHaproxy = "/usr/sbin/haproxy";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on now. HAProxy binds it a moment later; the start is tried again if someone
// took it meanwhile.
int freePort() {
  // Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. A
  // return of 0 means failure, and the constructor spends one attempt on it.
  const FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  return socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::string configuration(const std::filesystem::path& folder, int port, const std::vector<int>& backends,
                          const std::string& healthPath) {
  std::ostringstream text;
  // Long client and server timeouts: a 4 MiB chunk to a busy hub must not be cut off by the proxy.
  text << "global\n"
       << "  maxconn 2048\n"
       << "  stats socket " << (folder / "admin.sock").string() << " mode 600 level admin\n"
       << "defaults\n"
       << "  mode tcp\n"
       << "  timeout connect 2s\n"
       << "  timeout client 5m\n"
       << "  timeout server 5m\n"
       << "  timeout check 1s\n"
       << "  retries 3\n"
       << "  option redispatch\n"
       << "frontend hubs\n"
       << "  bind 127.0.0.1:" << port << "\n"
       << "  default_backend instances\n"
       << "backend instances\n"
       << "  balance roundrobin\n";
  // These lines belong to the backend section opened just above, so they must stay after "backend
  // instances".
  if (!healthPath.empty()) text << "  option httpchk GET " << healthPath << "\n  http-check expect status 200\n";
  // default-server applies only to server lines that follow it, so it has to precede the loop.
  text << "  default-server check check-ssl verify none inter 200ms fall 2 rise 1\n";
  for (const int backend : backends) text << "  server hub" << backend << " 127.0.0.1:" << backend << "\n";
  return text.str();
}

}  // namespace

HaproxyProcess::HaproxyProcess(const std::filesystem::path& folder, const std::vector<int>& backends,
                               const std::string& healthPath)
    : folder_(folder), backends_(backends) {
  std::filesystem::create_directories(folder);
  const std::string config = (folder / "haproxy.cfg").string();
  const std::string log = (folder / "haproxy.log").string();
  // Each attempt takes a new port and rewrites the configuration; setting port_ ends the loop.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int port = freePort();
    if (port == 0) continue;
    writeFile(config, configuration(folder, port, backends, healthPath));
    // -db keeps HAProxy in the foreground, so running() follows the serving process and not a
    // parent that has already exited.
    program_ = std::make_unique<BackgroundProgram>(kHaproxy, std::vector<std::string>{"-f", config, "-db"},
                                                   std::map<std::string, std::string>{}, log);
    // A program that cannot be started at all would fail on another port too, so no further
    // attempt is made.
    if (!program_->started()) return;
    // Ready once it accepts connections; gone means the port was taken, or the configuration refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && program_->running()) {
      if (accepts(port)) {
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0 && program_->running()) break;  // running but not listening: the destructor stops it
  }
}

std::string HaproxyProcess::output() const {
  std::error_code error;
  // The error_code overload keeps exists() from throwing; a log not yet created reads as empty
  // text.
  return std::filesystem::exists(folder_ / "haproxy.log", error) ? readFile(folder_ / "haproxy.log") : std::string();
}

std::string HaproxyProcess::ask(const std::string& command) const {
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder_ / "admin.sock").string();
  // The path must fit with its terminating zero, hence >=. With Linux's 108-byte sun_path, 107
  // characters pass and 108 are refused.
  if (!socket || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  // The two seconds bound each recv, not the whole answer, so a silent HAProxy cannot hang the
  // test.
  const timeval limit{2, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the test
  // process. A partial send also counts as failure.
  if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
  // One command per connection: HAProxy answers and closes.
  std::string answer;
  char buffer[4096];
  // Caps the answer at 1000 reads of 4096 bytes, about 4 MB.
  for (int reads = 0; reads < 1000; ++reads) {
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    // Zero is the normal close, negative a timeout or error; either way the text received so far
    // is returned.
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

std::string HaproxyProcess::state(int backendPort) const {
  // CSV: proxy name, server name, then counters; the 18th field is the server's status.
  const std::string name = "hub" + std::to_string(backendPort);
  std::istringstream lines(ask("show stat"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    // Index 17 is the 18th field, and the size check skips blank or short lines. An empty answer
    // from ask() yields no lines and so an empty state.
    if (fields.size() > 17 && fields[0] == "instances" && fields[1] == name) return fields[17];
  }
  return {};
}

}  // namespace lumisafe::testing
