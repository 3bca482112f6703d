#include "app_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that counts the connections on which something was sent. WebKit may open a
// connection to a link's site while it asks whether to follow it; a followed plain-HTTP navigation also sends
// its request.
class CountingPort {
 public:
  CountingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 8);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{socket_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) == 1) {
          const int connection = ::accept(socket_, nullptr, nullptr);
          if (connection < 0) continue;
          pollfd data{connection, POLLIN, 0};
          char byte = 0;
          if (::poll(&data, 1, 1000) == 1 && ::recv(connection, &byte, 1, 0) == 1) ++spoken_;
          ::close(connection);
        }
      }
    });
  }
  ~CountingPort() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  int port() const { return port_; }
  int spoken() const { return spoken_; }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> spoken_{0};
  std::thread thread_;
};

std::string processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST_F(AppTest, NavigationStaysInsideThePhotoScheme) {
  auto app = launchLoaded();
  CountingPort secure, plain;
  for (const std::string& site : {"https://127.0.0.1:" + std::to_string(secure.port()) + "/",
                                  "http://127.0.0.1:" + std::to_string(plain.port()) + "/page"}) {
    for (const char* how : {"navigate", "link"}) {
      SCOPED_TRACE(site + " " + how);
      const std::size_t before = reports("stayed").size();
      command({{"do", how}, {"url", site}});
      ASSERT_TRUE(eventually([&] { return reports("stayed").size() > before; }, kStep));
      EXPECT_EQ(reports("stayed").back().at("href"), "photo://app/index.html");
    }
  }
  EXPECT_EQ(reports("loaded").size(), 1u) << "the page was replaced";
  // A TLS handshake speaks first whether or not the page goes on; plain HTTP speaks only to ask for the page.
  EXPECT_EQ(plain.spoken(), 0) << "the web view asked a web site for a page";

  command({{"do", "navigate"}, {"url", "photo://app/other.html"}});
  EXPECT_TRUE(waitReport("other")) << "another page of the app may be opened";
}

TEST_F(AppTest, ReloadsThePageWhenItsWebProcessIsKilled) {
  auto app = launchLoaded();
  const std::string firstLoad = reports("loaded").at(0).at("load");
  std::vector<pid_t> webProcesses;
  for (pid_t pid : app->descendants())
    if (processName(pid) == "WebKitWebProces") webProcesses.push_back(pid);  // the kernel keeps 15 characters
  ASSERT_FALSE(webProcesses.empty()) << "no web process under the application";
  for (pid_t pid : webProcesses) ::kill(pid, SIGKILL);

  auto reloaded = waitReport(
      "loaded", [&](const Report& r) { return r.at("load") != firstLoad; }, kLaunch);
  ASSERT_TRUE(reloaded) << "the page did not come back";
  EXPECT_EQ(reloaded->at("href"), "photo://app/index.html");
  EXPECT_TRUE(app->running());
}

TEST_F(AppTest, ThemeSwitchesTheWindowAndThePageColourScheme) {
  auto app = launchLoaded();
  struct Case {
    Value args;
    const char* dark;
  } cases[] = {
      {{{"dark", true}}, "true"},   {{{"dark", false}}, "false"},
      {Value::object(), "true"},                                 // no "dark": the dark look
      {{{"dark", false}}, "false"}, {{{"dark", "no"}}, "true"},  // not a boolean: likewise
  };
  // The new look reaches the page's process a moment after the window's: a report of the old one is
  // answered by asking again.
  auto pageSchemeBecomes = [&](const char* dark) {
    std::size_t seen = reports("scheme").size();
    command({{"do", "scheme"}});
    return eventually(
        [&] {
          auto all = reports("scheme");
          if (all.size() <= seen) return false;
          if (all.back().at("dark") == dark) return true;
          seen = all.size();
          command({{"do", "scheme"}});
          return false;
        },
        kStep);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toJson(c.args));
    Value order = {{"do", "theme"}};
    if (c.args.contains("dark")) order["dark"] = c.args["dark"];
    command(order);
    ASSERT_TRUE(pageSchemeBecomes(c.dark));
  }
  command({{"do", "theme"}, {"dark", true}});
  ASSERT_TRUE(pageSchemeBecomes("true"));
  EXPECT_GT(screenshot(window, "window-dark-page"), 0);
}

TEST_F(AppTest, ClicksOnTheDragStripNeverReachThePage) {
  auto app = launchLoaded();
  auto click = [&](int y) {
    shellOutput("timeout 10 xdotool mousemove --window " + window + " 300 " + std::to_string(y) + " click 1");
  };
  click(10);
  click(27);
  click(120);
  auto below = waitReport("click");
  ASSERT_TRUE(below);
  // The window's own border (a few pixels, drawn by GTK without a compositor) lies above the page.
  EXPECT_NEAR(std::stoi(below->at("y")), 120, 8);
  EXPECT_EQ(reports("click").size(), 1u) << "a click in the top 28 pixels reached the page";
}

TEST_F(AppTest, EditingShortcutsWorkInThePage) {
  auto app = launchLoaded();
  command({{"do", "focus"}, {"id", "source"}});
  ASSERT_TRUE(waitReport("focused", [](const Report& r) { return r.at("id") == "source"; }));
  keys(window, "ctrl+a ctrl+c");
  command({{"do", "focus"}, {"id", "target"}});
  ASSERT_TRUE(waitReport("focused", [](const Report& r) { return r.at("id") == "target"; }));
  keys(window, "ctrl+v");
  EXPECT_TRUE(eventually(
      [&] {
        command({{"do", "value"}, {"id", "target"}});
        return waitReport(
                   "value", [](const Report& r) { return r.at("value") == "copied-through-the-clipboard"; },
                   2s)
            .has_value();
      },
      kStep));
}

TEST_F(AppTest, PageFetchesItsOwnScheme) {
  auto app = launchLoaded();
  command({{"do", "fetch"}, {"path", "photo://app/data.json"}});
  auto fetched = waitReport("fetched");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->at("status"), "200");
  EXPECT_EQ(fetched->at("type"), "application/json");
  EXPECT_EQ(parseJson(fetched->at("body")).value_or(Value()), (Value{{"answer", 42}, {"word", "привет"}}));
}

// A picture from the cache reaches the page whole (the web view gets the bytes without a copy)
// and with its headers, and the hub is not asked for it.
TEST_F(AppTest, PageGetsACachedHubPictureWhole) {
  const std::string sha(64, 'a');
  std::string picture = "GIF89a";
  for (int i = 0; picture.size() < 4000; ++i) picture += std::to_string(i) + "x";  // the report travels in a URL
  std::filesystem::create_directories(support() / "cache");
  std::ofstream(support() / "cache" / ("thumb-" + sha), std::ios::binary) << picture;

  auto app = launchLoaded();
  command({{"do", "fetch"}, {"path", "photo://app/thumb/" + sha}});
  auto fetched = waitReport("fetched");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->at("status"), "200");
  EXPECT_EQ(fetched->at("type"), "image/gif");
  EXPECT_EQ(fetched->at("body"), picture);
  for (const auto& request : hub->requests()) EXPECT_EQ(request.target.find("/v1/photos/"), std::string::npos);
}

// The local list reaches the page through the window's bridge as the engine wrote it.
TEST_F(AppTest, PageReceivesTheLocalList) {
  const std::filesystem::path pictures = sandbox / "Pictures";
  writeFile(pictures / "2020" / "a.jpg", "\xFF\xD8\xFF\xE0 a");
  writeFile(pictures / "b.jpg", "\xFF\xD8\xFF\xE0 b");
  const auto at = [](std::int64_t seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  };
  std::filesystem::last_write_time(pictures / "2020" / "a.jpg", at(1600000000));
  std::filesystem::last_write_time(pictures / "b.jpg", at(1500000000));
  writeFile(support() / "library.json",
            toJson(Value{{"answer", "granted"}, {"roots", Value::array({pictures.string()})}}));

  auto app = launchLoaded();
  command({{"do", "list"}});
  auto listed = waitReport("listed");
  ASSERT_TRUE(listed);
  const Value list = parseJson(listed->at("list")).value_or(Value());
  ASSERT_EQ(list.size(), 2u) << listed->at("list");
  EXPECT_EQ(list[0]["taken"], 1600000000000);
  EXPECT_EQ(list[1]["taken"], 1500000000000);
  EXPECT_EQ(list[0]["path"], "2020/a.jpg");
  EXPECT_EQ(list[1]["file"], "b.jpg");
  for (const Value& item : list) {
    EXPECT_EQ(item.size(), 10u);
    EXPECT_EQ(item["type"], "image/jpeg");
    EXPECT_EQ(item["name"], "Фото");
    EXPECT_EQ(item["mime"], "image/jpeg");
    EXPECT_EQ(item["sha"], nullptr);
    EXPECT_TRUE(item["lid"].get<std::string>().ends_with("~L0~001"));
  }
}

}  // namespace
}  // namespace lumisafe::testing
