#include "common/json.hpp"
#include "hub/hub_client.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace lumisafe::testing {
namespace {

// The hub command run as the operator runs it, with its output collected.
class HubProcess {
 public:
  explicit HubProcess(std::vector<std::string> args) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeEnds[1], STDOUT_FILENO);
      dup2(pipeEnds[1], STDERR_FILENO);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      std::vector<char*> argv;
      args.insert(args.begin(), LUMISAFE_HUB_EXE);
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(LUMISAFE_HUB_EXE, argv.data());
      _exit(127);
    }
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  ~HubProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  // Reads output until a line contains `marker` (true) or the process ends (false); at most a minute.
  bool readUntil(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (text_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 100) == 0) continue;
      char block[4096];
      const ssize_t got = read(output_, block, sizeof block);
      if (got <= 0) return false;
      text_.append(block, static_cast<std::size_t>(got));
    }
    return text_.find(marker) != std::string::npos;
  }

  // Waits for the process to end, at most a minute, then ends it; -1 unless it exited by itself.
  int finish() {
    readUntil("\x01");  // everything up to the end of its output
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) { kill(pid_, number); }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string text_;
};

std::string run(const std::vector<std::string>& args, int expected = 0) {
  HubProcess process(args);
  EXPECT_EQ(process.finish(), expected) << process.text();
  return process.text();
}

std::string match(const std::string& text, const std::string& pattern) {
  std::smatch found;
  if (!std::regex_search(text, found, std::regex(pattern))) return {};
  return found[1].str();
}

TEST(HubCommand, InitInviteServeAndUsersWorkTogether) {
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  const std::string init = run({"init", dir, "--port", "0", "--quota", "1G"});
  const std::string fingerprint = match(init, "Отпечаток сертификата: ([0-9a-f]{64})");
  ASSERT_FALSE(fingerprint.empty()) << init;
  const Value settings = parseJson(readFile(sandbox / "hub" / "settings.json")).value();
  EXPECT_EQ(settings["quota"], 1ull << 30);
  EXPECT_EQ(std::filesystem::status(sandbox / "hub" / "tls" / "key.pem").permissions() &
                std::filesystem::perms::group_all,
            std::filesystem::perms::none);

  const std::string code = match(run({"invite", dir, "--days", "2"}), "Код приглашения: ([0-9A-Z-]{19})");
  ASSERT_FALSE(code.empty());

  HubProcess serve({"serve", dir});
  ASSERT_TRUE(serve.readUntil("Готов")) << serve.text();
  const std::string url = match(serve.text(), "слушает (https://127\\.0\\.0\\.1:[0-9]+)");
  ASSERT_FALSE(url.empty()) << serve.text();
  // hub.json carries what the client needs, with the port chosen at this start.
  const Value client = parseJson(readFile(sandbox / "hub" / "hub.json")).value();
  EXPECT_EQ(client, (Value{{"url", url}, {"fingerprint", fingerprint}}));

  HubClient hub(url, fingerprint);
  const AccountTokens tokens = hub.registerAccount("mila@example.org", "пароль", code, "pc");
  EXPECT_EQ(tokens.email, "mila@example.org");
  HubClient signedIn(url, fingerprint, tokens.token);
  EXPECT_EQ(signedIn.call("GET", "/v1/me", std::nullopt)["quota"], 1ull << 30);

  const std::string users = run({"users", dir});
  EXPECT_NE(users.find("mila@example.org\t0\t0 Б\t1\t"), std::string::npos) << users;
  EXPECT_EQ(users.find(tokens.token), std::string::npos);

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.finish(), 0) << serve.text();
  EXPECT_EQ(hub.data("GET", "/v1/me").status, 0);
}

TEST(HubCommand, ServeMakesAFreshFolderAndRefusesWhatItCannotDo) {
  Sandbox sandbox;
  const std::string dir = (sandbox / "fresh").string();
  HubProcess serve({"serve", dir, "--port", "0"});
  ASSERT_TRUE(serve.readUntil("Готов")) << serve.text();
  EXPECT_TRUE(std::filesystem::exists(sandbox / "fresh" / "tls" / "certificate.pem"));
  const std::string port = match(serve.text(), "https://127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty());

  // A second hub on the same port says so and stops.
  const std::string taken = run({"serve", (sandbox / "other").string(), "--port", port}, 1);
  EXPECT_NE(taken.find("порт " + port), std::string::npos) << taken;
  serve.signal(SIGINT);
  EXPECT_EQ(serve.finish(), 0);

  run({"serve", dir, "--port", "http"}, 2);
  run({"init", dir, "--quota", "lots"}, 2);
  run({"invite", dir, "--days", "0"}, 2);
  run({"frobnicate", dir}, 2);
  run({"users", dir, "--all", "yes"}, 2);
  run({"init", dir, "--certificate", (sandbox / "missing.pem").string(), "--key", (sandbox / "k.pem").string()}, 1);
}

}  // namespace
}  // namespace lumisafe::testing
