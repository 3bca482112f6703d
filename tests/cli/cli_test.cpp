#include "common/json.hpp"
#include "run_program.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace lumisafe::testing {
namespace {

const std::string kSha = std::string(64, 'b');

// lumisafe-cli in test mode against the test hub, pinned through hub.json, with folders of its own.
// The test keychain service is shared, so every test starts signed out.
class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    writeFile(box / "resources" / "hub.json",
              R"({"url":")" + hub.url() + R"(","fingerprint":")" + testCertificates().selfSigned.leafFingerprint + "\"}");
    writeFile(box / "resources" / "web" / "index.html", "<!doctype html><title>Lumisafe</title>");
    writeFile(box / "secret.txt", "outside the page");
    env = {{"LUMISAFE_SUPPORT", (box / "support").string()},
           {"LUMISAFE_RESOURCES", (box / "resources").string()},
           {"XDG_CONFIG_HOME", (box / "config").string()},
           {"XDG_DATA_HOME", (box / "data").string()}};
    hub.reply("POST", "/v1/logout", {200, "{}"});
    run({"logout"});
    hub.clearRequests();
  }

  ProgramResult run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    return runProgram(LUMISAFE_CLI, arguments, env, input);
  }
  Value reply(const ProgramResult& result) {
    auto parsed = parseJson(result.out);
    EXPECT_TRUE(parsed) << result.out << result.err;
    return parsed.value_or(Value());
  }
  void signIn() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
    hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
    ASSERT_EQ(run({"login", "ivan"}, "secret\n").status, 0);
    hub.clearRequests();
  }

  Sandbox box;
  TestHub hub;
  std::map<std::string, std::string> env;
};

TEST_F(CliTest, UsageErrorsSayWhatIsWrong) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"fly"}, {"call"}, {"call", "state", "{not json"}, {"login"}, {"--bogus", "state"}, {"state", "-o", "x"},
           {"restore"}, {"restore", "a", "b"}, {"restore", "x", "--jobs"}, {"restore", "x", "--jobs", "0"},
           {"restore", "x", "--jobs", "9"}, {"restore", "x", "--jobs", "2x"}, {"backup", "--jobs", "2"}}) {
    ProgramResult r = run(arguments);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("lumisafe-cli: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, CallPrintsOneReplyLine) {
  ProgramResult state = run({"call", "state"});
  EXPECT_EQ(state.status, 0);
  EXPECT_EQ(reply(state)["value"]["platform"], "linux");
  EXPECT_EQ(reply(state)["value"]["hubReady"], true);

  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"call", "-", R"({"method":5})"}, "bad message"},
      {{"call", "-", R"("state")"}, "bad message"},
      {{"call", "State"}, "unknown method"},
  };
  for (const auto& c : cases) {
    ProgramResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reply(r), (Value{{"error", c.error}})) << r.out;
  }
}

// Arguments nested deeper than Lumisafe reads are refused as not JSON, before anything recurses through them.
TEST_F(CliTest, CallRefusesArgumentsNestedTooDeep) {
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"call", "theme", R"({"dark":)" + deep + "}"}, {"call", "-", R"({"method":"state","args":)" + deep + "}"}}) {
    ProgramResult r = run(arguments);
    EXPECT_EQ(r.status, 2) << r.err.substr(0, 200);
    EXPECT_EQ(r.err.rfind("lumisafe-cli: ARGS_JSON is not JSON", 0), 0u) << r.err.substr(0, 200);
  }
  ProgramResult fine = run({"call", "theme", R"({"dark":)" + std::string(100, '[') + std::string(100, ']') + "}"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(reply(fine), (Value{{"value", nullptr}}));
}

TEST_F(CliTest, HubProxySignedOutSendsNothing) {
  ProgramResult r = run({"call", "hub.request", R"({"method":"GET","path":"/v1/me"})"});
  EXPECT_EQ(reply(r), parseJson(R"({"value":{"status":401,"json":{"error":"Нужно войти"}}})").value());
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CliTest, SignInNormalisesTheLoginAndTheProxyFollowsTheHub) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
  ProgramResult login = run({"login", "  \tIvan.PETROV "}, "pa ss\n");
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_NE(login.out.find("ivan@example.org"), std::string::npos);
  EXPECT_EQ(parseJson(hub.requests().at(0).body).value()["login"], "ivan.petrov");
  EXPECT_EQ(hub.requests().at(0).body.find("pa ss"), std::string::npos);

  hub.reply("GET", "/v1/me", {200, R"({"email":"ivan@example.org"})"});
  hub.reply("GET", "/v1/photos?limit=5", {401, R"({"error":"token expired"})"});
  EXPECT_EQ(reply(run({"call", "hub.request", R"({"method":"GET","path":"/v1/me"})"}))["value"]["status"], 200);
  EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer T-1");
  EXPECT_EQ(reply(run({"call", "hub.request", R"({"method":"GET","path":"/v1/auth/login"})"})),
            parseJson(R"({"value":{"status":400,"json":{"error":"not allowed"}}})").value());
  EXPECT_EQ(reply(run({"call", "hub.request", R"({"method":"GET","path":"/v1/photos?limit=5"})"})),
            parseJson(R"({"value":{"status":401,"json":{"error":"token expired"}}})").value());
  EXPECT_EQ(reply(run({"call", "state"}))["value"]["account"], nullptr) << "the 401 signed the user out";
}

TEST_F(CliTest, SignInFailuresAreOneClearLine) {
  hub.reply("POST", "/v1/auth/login", {401, "{}"});
  ProgramResult wrong = run({"login", "ivan"}, "wrong\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "lumisafe-cli: Неверный логин или пароль\n");

  std::filesystem::remove(box / "resources" / "hub.json");
  ProgramResult noHub = run({"register", "ivan", "INV"}, "pw\n");
  EXPECT_EQ(noHub.status, 1);
  EXPECT_EQ(noHub.err, "lumisafe-cli: Сервер не настроен в этой сборке\n");
  EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(CliTest, GetServesThePageAndRefusesWhatLiesOutside) {
  ProgramResult page = run({"get", "photo://app/"});
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.out, "<!doctype html><title>Lumisafe</title>");
  EXPECT_NE(page.err.find("Content-Type: text/html"), std::string::npos);
  // Only photo://app/ is the app: other hosts and schemes are the missing file, not our page.
  for (const char* url : {"photo://app/../secret.txt", "photo://app/%2e%2e/secret.txt", "photo://app/missing",
                          "photo://evil.example/index.html", "https://evil.example/index.html", "photo://app:1/",
                          "http://app/"}) {
    ProgramResult refused = run({"get", url});
    EXPECT_EQ(refused.status, 1) << url;
    EXPECT_EQ(refused.out, "") << url;
  }
}

TEST_F(CliTest, CachedHubPictureNeedsNoRequest) {
  signIn();
  writeFile(box / "support" / "cache" / ("thumb-" + kSha), "\xFF\xD8 cached thumbnail");
  ProgramResult r = run({"get", "photo://app/thumb/" + kSha, "-o", (box / "thumb.jpg").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(box / "thumb.jpg"), "\xFF\xD8 cached thumbnail");
  EXPECT_NE(r.err.find("Cache-Control: max-age=86400"), std::string::npos);
  EXPECT_NE(r.err.find("Content-Type: image/jpeg"), std::string::npos);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CliTest, EventsArePrintedAsThePageWouldRunThem) {
  ProgramResult r = run({"--events", "call", "set", R"({"key":"theme","value":"dark \"x\""})"});
  EXPECT_EQ(r.status, 0);
  const std::string prefix = "window.__photo && window.__photo(...[\"state\",";
  const auto event = r.out.find(prefix);
  ASSERT_NE(event, std::string::npos) << r.out;
  const std::string script = r.out.substr(event, r.out.find('\n', event) - event);
  ASSERT_EQ(script.back(), ')');
  const auto array = parseJson(script.substr(prefix.size() - 9, script.size() - prefix.size() + 8));
  ASSERT_TRUE(array) << script;
  EXPECT_EQ((*array)[1]["settings"]["theme"], "dark \"x\"");
}

TEST_F(CliTest, LocalListIsOneCompactLine) {
  const std::filesystem::path pictures = box / "Pictures";
  writeFile(pictures / "2020" / "a.jpg", "\xFF\xD8\xFF\xE0 a");
  writeFile(pictures / "b.jpg", "\xFF\xD8\xFF\xE0 b");
  writeFile(pictures / ".hidden" / "c.jpg", "\xFF\xD8\xFF\xE0 c");
  const auto at = [](std::int64_t seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  };
  std::filesystem::last_write_time(pictures / "2020" / "a.jpg", at(1600000000));
  std::filesystem::last_write_time(pictures / "b.jpg", at(1500000000));

  for (int pass = 0; pass < 2; ++pass) {
    ProgramResult r = run({"--library", pictures.string(), "call", "local.list"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Value line = reply(r);
    EXPECT_EQ(r.out, toJsonLenient(line) + "\n");
    const Value& list = line["value"];
    ASSERT_EQ(list.size(), 2u) << r.out;
    EXPECT_EQ(list[0]["taken"], 1600000000000);
    EXPECT_EQ(list[1]["taken"], 1500000000000);
    EXPECT_EQ(list[0]["file"], "a.jpg");
    EXPECT_EQ(list[0]["path"], "2020/a.jpg");
    EXPECT_EQ(list[1]["file"], "b.jpg");
    EXPECT_EQ(list[1]["path"], "b.jpg");
    for (const Value& item : list) {
      EXPECT_EQ(item.size(), 10u);
      EXPECT_EQ(item["bytes"], 6);
      EXPECT_EQ(item["type"], "image/jpeg");
      EXPECT_EQ(item["name"], "Фото");
      EXPECT_EQ(item["mime"], "image/jpeg");
      EXPECT_EQ(item["size"], 0);
      EXPECT_EQ(item["sha"], nullptr);
      EXPECT_EQ(item["lid"].get<std::string>().find('/'), std::string::npos);
      EXPECT_TRUE(item["lid"].get<std::string>().ends_with("~L0~001"));
    }
  }
}

// A line a file: whether it is backed up, when it was taken, where it lies in its folder and how large it is.
TEST_F(CliTest, ListNamesEachFileByItsPlaceAndSize) {
  const std::filesystem::path pictures = box / "Pictures";
  writeFile(pictures / "2020" / "Море 1.jpg", "\xFF\xD8\xFF\xE0" + std::string(7'600'000, 'm'));
  writeFile(pictures / "b.png", "\x89PNG\r\n\x1A\n" + std::string(1'000, 'b'));
  const auto at = [](std::int64_t seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  };
  std::filesystem::last_write_time(pictures / "2020" / "Море 1.jpg", at(1600000000));
  std::filesystem::last_write_time(pictures / "b.png", at(1500000000));

  ProgramResult r = run({"--library", pictures.string(), "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const std::regex line(R"(  \d{4}-\d\d-\d\d \d\d:\d\d  (.+)  (.+)  ([0-9A-F-]+~L0~001))");
  const struct {
    const char* path;
    const char* size;
  } expected[] = {{"2020/Море 1.jpg", "7,2 МБ"}, {"b.png", "1008 Б"}};
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[n], parts, line)) << lines[n];
    EXPECT_EQ(parts[1], expected[n].path);
    EXPECT_EQ(parts[2], expected[n].size);
  }
  EXPECT_EQ(r.out.find("Фото"), std::string::npos) << r.out;
}

TEST_F(CliTest, BackupNeedsASignInAndFolders) {
  ProgramResult r = run({"backup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("login"), std::string::npos);
}

}  // namespace
}  // namespace lumisafe::testing
