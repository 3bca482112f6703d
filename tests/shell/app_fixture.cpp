/*
 * Connects a test with the application's page through the hub. command() appends numbered orders
 * to a list that the hub's handler hands out; the page's answers come back as query strings in
 * request targets, which reports() decodes afresh from the recorded requests. waitReport() polls
 * that history until a match or its limit. SetUp() has to finish before a launch, since it fills
 * the resources folder the application is pointed at. mutex_ guards the order list and its
 * counter.
 */
#include "app_fixture.hpp"

#include "common/hex.hpp"

#include <algorithm>
#include <cstdlib>

namespace lumisafe::testing {
namespace {

// Decodes in a single pass, so "%2B" becomes a plus sign and is not turned into a space
// afterwards. A percent sign without two hex digits after it, as in "%4" or "%zz", stays as it is.
std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields of a query string ("a=1&b=x"), decoded.
Report parseQuery(std::string_view query) {
  Report fields;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    const auto equals = pair.find('=');
    // Splitting comes before decoding, so an encoded & or = stays inside its value. Only the first
    // = separates: "q=a=b" gives "a=b". A repeated name keeps its last value.
    fields[formDecode(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : formDecode(pair.substr(equals + 1));
    // For "a=1&b=x" this drops 4 characters, then min(3, 4) = 3: the last pair has no & after it,
    // and removing more than is left would be undefined.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return fields;
}

std::optional<Report> parseReport(const std::string& target) {
  constexpr std::string_view kPrefix = "/v1/me?";
  if (!target.starts_with(kPrefix)) return std::nullopt;
  return parseQuery(std::string_view(target).substr(kPrefix.size()));
}

// The answer to GET /v1/me/echo?…: the query's fields as a JSON object, sent `delay` milliseconds late
// (at most twenty seconds).
Reply echoReply(const std::string& target) {
  const Report fields = parseQuery(std::string_view(target).substr(target.find('?') + 1));
  Value body = Value::object();
  for (const auto& [name, value] : fields) body[name] = value;
  Reply reply{200, toJson(body)};
  // atoi gives 0 for text that is not a number; clamp turns "-5" into 0 and "25000" into 20000.
  if (auto delay = fields.find("delay"); delay != fields.end())
    reply.delay = std::chrono::milliseconds(std::clamp(std::atoi(delay->second.c_str()), 0, 20000));
  return reply;
}

}  // namespace

void AppTest::SetUp() {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server: run under scripts/with-services";
  // Present before the application starts, so GTK inhibits through it (and never waits for a desktop portal).
  sessionManager = std::make_unique<SessionManagerFake>();
  hub = std::make_unique<TestHub>();
  hub->reply("POST", "/v1/auth/login", Reply{200, R"({"token":"token-1","email":"tester@example.org"})"});
  hub->handle([this](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.target == "/v1/me/command") {
      std::lock_guard lock(mutex_);
      // The whole list goes out each time and nothing is removed from it; "seq" tells the orders
      // apart.
      return Reply{200, toJson(orders_)};
    }
    if (request.target.starts_with("/v1/me?")) return Reply{200, "{}"};
    if (request.target.starts_with("/v1/me/echo?")) return echoReply(request.target);
    return std::nullopt;
  });
  std::filesystem::create_directories(resources());
  std::filesystem::create_directory_symlink(LUMISAFE_TEST_PAGE, resources() / "web");
  writeFile(
      resources() / "hub.json",
      toJson(Value{{"url", hub->url()}, {"fingerprint", testCertificates().selfSigned.leafFingerprint}}));
}

std::unique_ptr<LaunchedApp> AppTest::launch(const std::vector<std::string>& arguments,
                                             std::optional<std::filesystem::path> folder) {
  std::map<std::string, std::string> variables = {
      {"LUMISAFE_SUPPORT", support().string()},
      {"LUMISAFE_RESOURCES", folder.value_or(resources()).string()},
      {"XDG_CONFIG_HOME", config().string()},
      // GTK's software GL is slow to start under Xvfb; drawing with cairo shows the same window sooner.
      {"GSK_RENDERER", "cairo"},
  };
  // Applied last, so a test's own entry replaces a default of the same name.
  for (const auto& [name, value] : environment) variables[name] = value;
  return std::make_unique<LaunchedApp>(arguments, variables, sandbox / "app.log");
}

std::unique_ptr<LaunchedApp> AppTest::launchLoaded(const std::vector<std::string>& arguments) {
  auto app = launch(arguments);
  // ASSERT cannot be used in a function that returns a value, so after a failure the caller still
  // gets the application, perhaps with an empty window id.
  EXPECT_TRUE(waitReport("loaded", {}, kLaunch)) << "the page never reported; log:\n"
                                                 << readFile(sandbox / "app.log");
  window = app->window(kStep);
  EXPECT_FALSE(window.empty()) << "no visible window";
  return app;
}

void AppTest::command(Value order) {
  std::lock_guard lock(mutex_);
  order["seq"] = ++seq_;
  orders_.push_back(std::move(order));
}

std::vector<Report> AppTest::reports(const std::string& what) const {
  std::vector<Report> found;
  for (const auto& request : hub->requests())
    if (auto report = parseReport(request.target); report && (*report)["what"] == what)
      found.push_back(*report);
  return found;
}

std::optional<Report> AppTest::waitReport(const std::string& what,
                                          const std::function<bool(const Report&)>& match,
                                          std::chrono::milliseconds limit) {
  std::optional<Report> found;
  eventually(
      [&] {
        for (const auto& report : reports(what))
          if (!match || match(report)) {
            found = report;
            return true;
          }
        return false;
      },
      limit);
  return found;
}

// The sequence is not quoted, so the shell splits "ctrl+a ctrl+c" into two key presses made in
// turn.
void AppTest::keys(const std::string& target, const std::string& sequence) const {
  // Real key presses (XTEST) into the focused window: GTK does not trust keys sent to a window directly.
  shellOutput("timeout 10 xdotool windowfocus --sync " + target + " 2>/dev/null; timeout 10 xdotool key " +
              sequence + " 2>/dev/null");
}

int AppTest::screenshot(const std::string& target, const std::string& name) const {
  std::filesystem::create_directories(LUMISAFE_ARTIFACTS);
  const std::string file = std::string(LUMISAFE_ARTIFACTS) + "/" + name + ".png";
  shellOutput("timeout 20 import -window " + target + " " + file + " 2>/dev/null");
  // %k prints the number of distinct colours; empty output gives 0, so a test that expects more
  // than 0 or 10 fails when no picture could be read.
  return std::atoi(
      shellOutput("timeout 20 /usr/bin/convert " + file + " -format %k info: 2>/dev/null").c_str());
}

}  // namespace lumisafe::testing
