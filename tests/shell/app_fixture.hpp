#pragma once

#include "common/json.hpp"
#include "launched_app.hpp"
#include "session_manager_fake.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe::testing {

using Report = std::map<std::string, std::string>;

// Runs the real application under the X server of the test session, showing the test page, signed in to an
// HTTPS test hub. The page reports what it sees as requests to GET /v1/me?what=…, which the hub records, and
// takes its orders from GET /v1/me/command.
class AppTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kLaunch{45};
  static constexpr std::chrono::seconds kStep{20};

  void SetUp() override;

  // Starts lumisafe with the sandbox's folders; `resources` defaults to the test page's.
  std::unique_ptr<LaunchedApp> launch(const std::vector<std::string>& arguments = {},
                                      std::optional<std::filesystem::path> resources = std::nullopt);
  // Starts lumisafe and waits for its page to report "loaded" and its window to show.
  std::unique_ptr<LaunchedApp> launchLoaded(const std::vector<std::string>& arguments = {});

  // Queues a command for the page; it carries them out in order.
  void command(Value order);
  // Every report of one kind so far, oldest first.
  std::vector<Report> reports(const std::string& what) const;
  // The first report of that kind (after `skip` of them) for which `match` holds, waiting up to `limit`.
  std::optional<Report> waitReport(const std::string& what, const std::function<bool(const Report&)>& match = {},
                                   std::chrono::milliseconds limit = kStep);
  // Types keys into a window with xdotool ("ctrl+q").
  void keys(const std::string& window, const std::string& keys) const;
  // Saves the window's picture among the test artifacts; returns the number of colours in it.
  int screenshot(const std::string& window, const std::string& name) const;

  std::filesystem::path resources() const { return sandbox / "resources"; }
  std::filesystem::path support() const { return sandbox / "support"; }
  std::filesystem::path config() const { return sandbox / "config"; }

  Sandbox sandbox;
  std::map<std::string, std::string> environment;  // more for the next launch
  std::unique_ptr<SessionManagerFake> sessionManager;
  std::unique_ptr<TestHub> hub;
  std::string window;  // of the last launchLoaded()

 private:
  mutable std::mutex mutex_;
  Value orders_ = Value::array();
  int seq_ = 0;
};

}  // namespace lumisafe::testing
