/*
 * Runs lumisafe-cli as a separate program against a test hub and checks its exit status, its two
 * output streams and the requests the hub recorded. The fixture writes a hub.json and a page into
 * a sandbox and points the program there through environment variables; a test then lays out files
 * or canned hub replies, calls run, and reads the answer as text, as one JSON reply or as JSON
 * lines. Nothing stays in memory between runs, so what one run leaves for the next lies in the
 * sandbox folders or the keychain, and the order of runs within a test matters. Tests that store a
 * token need a Secret Service on the session bus.
 */
#include "common/json.hpp"
#include "run_program.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"
#include "support/upload_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>

namespace lumisafe::testing {
namespace {

// Has the shape of a SHA-256 in lowercase hex, 64 digits, but is not computed from any content. It
// names a cached thumbnail and an entry in the backup store, where just the shape and equality
// count.
const std::string kSha = std::string(64, 'b');

// lumisafe-cli in test mode against the test hub, pinned through hub.json, with folders of its own.
// The test keychain service is shared, so every test starts signed out.
class CliTest : public ::testing::Test {
 protected:
  // The order matters: hub.json and the environment must be in place before the logout at the end,
  // because that run already reads them. The logout removes a token an earlier test may have left
  // in the shared keychain.
  CliTest() {
    writeFile(box / "resources" / "hub.json",
              R"({"url":")" + hub.url() + R"(","fingerprint":")" + testCertificates().selfSigned.leafFingerprint + "\"}");
    writeFile(box / "resources" / "web" / "index.html", "<!doctype html><title>Lumisafe</title>");
    writeFile(box / "secret.txt", "outside the page");
    // Puts the support, resources, config and data folders inside the sandbox, so two tests share
    // no files and a run does not read the user's own settings.
    env = {{"LUMISAFE_SUPPORT", (box / "support").string()},
           {"LUMISAFE_RESOURCES", (box / "resources").string()},
           {"XDG_CONFIG_HOME", (box / "config").string()},
           {"XDG_DATA_HOME", (box / "data").string()}};
    // The reply is set first so that a leftover token can be signed out against this hub. The
    // request that may cause is then cleared, which lets tests compare the number of recorded
    // requests with exact figures.
    hub.reply("POST", "/v1/logout", {200, "{}"});
    run({"logout"});
    hub.clearRequests();
  }

  // Reads env anew at each call, so a test can change a variable between two runs and the next run
  // sees it. The input is what the program reads as typed lines, such as a password followed by a
  // newline.
  ProgramResult run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    return runProgram(LUMISAFE_CLI, arguments, env, input);
  }
  // Parses the whole of standard output as one JSON document, so anything printed besides the
  // reply makes it fail. On a parse failure it records both streams and returns a null value,
  // which lets the test go on to its own comparison instead of reading an empty optional.
  Value reply(const ProgramResult& result) {
    auto parsed = parseJson(result.out);
    EXPECT_TRUE(parsed) << result.out << result.err;
    return parsed.value_or(Value());
  }
  // Leaves a stored token, T-1, for the later runs of the same test, and clears the sign-in
  // request so that the test's own count starts at zero.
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

// A usage error is one short line saying what is wrong, then where the help is: the command's own when the
// command is known. Exit status 2, nothing on standard output.
TEST_F(CliTest, UsageErrorsSayWhatIsWrongAndWhereTheHelpIs) {
  // The rows also pin which mistake is reported. An unknown command is an error even with --help
  // after it, and a bad option before the command points to the program's help, since no command
  // has been read yet. For --jobs, 0 and 9 lie just outside the range 1 to 8, and 2x shows that
  // digits followed by other text are refused rather than read as 2.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    std::string help;  // the command whose help is named, or empty for the program's
  } cases[] = {
      {{}, "не указана команда", ""},
      {{"fly"}, "неизвестная команда: fly", ""},
      {{"fly", "--help"}, "неизвестная команда: fly", ""},
      {{"--bogus", "state"}, "неизвестный параметр: --bogus", ""},
      {{"state", "-x"}, "неизвестный параметр: -x", "state"},
      {{"call"}, "неверное число аргументов: lumisafe-cli call METHOD [ARGS_JSON]", "call"},
      {{"login"}, "неверное число аргументов: lumisafe-cli login LOGIN", "login"},
      {{"restore"}, "неверное число аргументов: lumisafe-cli restore FOLDER [--jobs N] [--json]", "restore"},
      {{"restore", "a", "b"}, "неверное число аргументов: lumisafe-cli restore FOLDER [--jobs N] [--json]", "restore"},
      {{"state", "-o", "x"}, "-o подходит только к команде get", "state"},
      {{"get", "photo://app/", "-o"}, "после -o нужно имя файла", "get"},
      {{"list", "--library"}, "после --library нужна папка", "list"},
      {{"restore", "x", "--jobs"}, "--jobs: нужно число от 1 до 8", "restore"},
      {{"restore", "x", "--jobs", "0"}, "--jobs: нужно число от 1 до 8", "restore"},
      {{"restore", "x", "--jobs", "9"}, "--jobs: нужно число от 1 до 8", "restore"},
      {{"restore", "x", "--jobs", "2x"}, "--jobs: нужно число от 1 до 8", "restore"},
      {{"backup", "--jobs", "2"}, "--jobs подходит только к команде restore", "backup"},
      {{"login", "ivan", "--json"}, "--json не подходит к команде login", "login"},
      {{"call", "state", "{not json"}, "ARGS_JSON не в формате JSON: {not json", "call"},
  };
  for (const Case& c : cases) {
    ProgramResult r = run(c.arguments);
    // The row {"state", "-x"} gives "lumisafe-cli state --help" here, while a row with an empty
    // help gives "lumisafe-cli --help". The whole of standard error is then compared, so an extra
    // line or a missing newline fails too.
    const std::string help = c.help.empty() ? "lumisafe-cli --help" : "lumisafe-cli " + c.help + " --help";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "lumisafe-cli: " + c.message + "\nСправка: " + help + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> arguments;
    std::string begins;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--help"}, "Использование: lumisafe-cli [--library DIR]... [--events] [--json] КОМАНДА",
       {"  backup [--json]", "  restore FOLDER [--jobs N] [--json]", "  logout", "-h, --help", "--version",
        "130 — остановлено"}},
      {{"-h"}, "Использование: lumisafe-cli", {"  register LOGIN INVITE"}},
      {{"backup", "--help"}, "lumisafe-cli backup — ",
       {"Использование: lumisafe-cli [--library DIR]... [--events] backup [--json]\n", "\"event\":\"summary\"",
        "3 — часть файлов не скопирована"}},
      // Help wins over whatever else the line lacks or has wrong.
      {{"--library", "/nowhere", "restore", "-h"}, "lumisafe-cli restore — ", {"--jobs N"}},
      {{"logout", "--help", "extra", "words"}, "lumisafe-cli logout — ", {"«Вы не вошли»"}},
      {{"--version"}, "lumisafe-cli " LUMISAFE_VERSION "\n", {}},
      {{"state", "--version"}, "lumisafe-cli " LUMISAFE_VERSION "\n", {}},
  };
  for (const Case& c : cases) {
    ProgramResult r = run(c.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Searching backwards from position 0 can match at position 0 alone, so this tests a prefix.
    // It returns npos, not 0, when the text begins differently.
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
    for (const std::string& mention : c.mentions) EXPECT_NE(r.out.find(mention), std::string::npos) << mention;
  }
  // The loop above checks the beginning of the output, which would let text after the version
  // pass. This comparison requires the version line to be the whole output.
  EXPECT_EQ(run({"--version"}).out, "lumisafe-cli " LUMISAFE_VERSION "\n");
}

// A call that fails still answers with a JSON reply on standard output and ends with 1, unlike a
// usage error, which ends with 2 and prints nothing there. With "-" as the method, the JSON
// argument is the whole message, so a method that is a number, or a message that is a bare string,
// is a bad message. Method names are matched with their case: "State" is unknown though "state"
// works.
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
  // The brackets balance, so the text is well-formed JSON and depth is the one reason to refuse
  // it. The two commands below bring it in by both routes: as the arguments of a named method and
  // inside a whole message given with "-".
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"call", "theme", R"({"dark":)" + deep + "}"}, {"call", "-", R"({"method":"state","args":)" + deep + "}"}}) {
    ProgramResult r = run(arguments);
    // The error text repeats the argument, which here is over 40,000 characters long, so failure
    // messages show its first 200 bytes and the check below compares the beginning alone.
    EXPECT_EQ(r.status, 2) << r.err.substr(0, 200);
    EXPECT_EQ(r.err.rfind("lumisafe-cli: ARGS_JSON не в формате JSON", 0), 0u) << r.err.substr(0, 200);
  }
  // Guards the limit from the other side: 100 nested arrays inside one object, 101 levels in all,
  // must still be read and passed on to the method.
  ProgramResult fine = run({"call", "theme", R"({"dark":)" + std::string(100, '[') + std::string(100, ']') + "}"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(reply(fine), (Value{{"value", nullptr}}));
}

// Without a token the proxy answers by itself. The 401 comes back as data inside "value", in the
// same form a hub's answer would have, so a caller handles both alike; the empty request list
// proves the hub was not asked.
TEST_F(CliTest, HubProxySignedOutSendsNothing) {
  ProgramResult r = run({"call", "hub.request", R"({"method":"GET","path":"/v1/me"})"});
  EXPECT_EQ(reply(r), parseJson(R"({"value":{"status":401,"json":{"error":"Нужно войти"}}})").value());
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CliTest, SignInNormalisesTheLoginAndTheProxyFollowsTheHub) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
  // The spaces and the tab around the login are trimmed and the capitals lowered, so the hub
  // receives "ivan.petrov". The space inside the password belongs to it, and the body sent must
  // not contain the password as typed.
  ProgramResult login = run({"login", "  \tIvan.PETROV "}, "pa ss\n");
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_NE(login.out.find("ivan@example.org"), std::string::npos);
  EXPECT_EQ(parseJson(hub.requests().at(0).body).value()["login"], "ivan.petrov");
  EXPECT_EQ(hub.requests().at(0).body.find("pa ss"), std::string::npos);

  // Canned replies are looked up by method and target, query included, so "/v1/photos?limit=5"
  // here must match the path requested below character for character.
  hub.reply("GET", "/v1/me", {200, R"({"email":"ivan@example.org"})"});
  hub.reply("GET", "/v1/photos?limit=5", {401, R"({"error":"token expired"})"});
  EXPECT_EQ(reply(run({"call", "hub.request", R"({"method":"GET","path":"/v1/me"})"}))["value"]["status"], 200);
  EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer T-1");
  EXPECT_EQ(reply(run({"call", "hub.request", R"({"method":"GET","path":"/v1/auth/login"})"})),
            parseJson(R"({"value":{"status":400,"json":{"error":"not allowed"}}})").value());
  // This step has to come after the other proxied requests, because the hub's 401 drops the
  // account as well as being passed on. Moved earlier, it would leave /v1/me without a token and
  // its expected 200 would fail.
  EXPECT_EQ(reply(run({"call", "hub.request", R"({"method":"GET","path":"/v1/photos?limit=5"})"})),
            parseJson(R"({"value":{"status":401,"json":{"error":"token expired"}}})").value());
  EXPECT_EQ(reply(run({"call", "state"}))["value"]["account"], nullptr) << "the 401 signed the user out";
}

TEST_F(CliTest, SignInFailuresAreOneClearLine) {
  // The hub's body carries no error text, so the Russian line expected below has to come from the
  // program itself.
  hub.reply("POST", "/v1/auth/login", {401, "{}"});
  ProgramResult wrong = run({"login", "ivan"}, "wrong\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "lumisafe-cli: Неверный логин или пароль\n");

  // With hub.json gone the program has no hub to turn to. The password is given twice, as register
  // asks for it twice, so the missing hub is the reason for the failure; the count of one request
  // at the end is the earlier login.
  std::filesystem::remove(box / "resources" / "hub.json");
  ProgramResult noHub = run({"register", "ivan", "INV"}, "pw\npw\n");
  EXPECT_EQ(noHub.status, 1);
  EXPECT_EQ(noHub.err, "lumisafe-cli: Сервер не настроен в этой сборке\n");
  EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(CliTest, GetServesThePageAndRefusesWhatLiesOutside) {
  // The body goes to standard output without even an added newline, and the headers go to standard
  // error, so the output can be redirected to a file unchanged.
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

// The picture is put straight into the cache folder, under "thumb-" and the hash that ends the
// URL. The sign-in has cleared its own request, so the empty list at the end speaks for the get
// alone: it was answered from the cache, with the same kind of headers as a served page.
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
  // Ends with the nine characters ["state", which are the start of the JSON array the page
  // function gets. Having them in the search text picks the state event out of the other output,
  // such as the reply to the call.
  const std::string prefix = "window.__photo && window.__photo(...[\"state\",";
  const auto event = r.out.find(prefix);
  ASSERT_NE(event, std::string::npos) << r.out;
  const std::string script = r.out.substr(event, r.out.find('\n', event) - event);
  ASSERT_EQ(script.back(), ')');
  // Cuts the array out of the script. It starts nine characters before the end of the prefix, at
  // the opening bracket, and its length leaves off the closing parenthesis: script.size() -
  // (prefix.size() - 9) - 1, which is the + 8 written here. Changing the prefix text means
  // changing both numbers.
  const auto array = parseJson(script.substr(prefix.size() - 9, script.size() - prefix.size() + 8));
  ASSERT_TRUE(array) << script;
  // The quotes inside the value show that it is escaped correctly on the way into the script: a
  // value that broke the JSON would already have failed to parse.
  EXPECT_EQ((*array)[1]["settings"]["theme"], "dark \"x\"");
}

TEST_F(CliTest, LocalListIsOneCompactLine) {
  const std::filesystem::path pictures = box / "Pictures";
  // The space after \xE0 is needed: a hex escape takes as many hex digits as follow it, so "\xE0a"
  // would be read as one escape. It also counts in the size, four bytes of signature, a space and
  // a letter, which gives the 6 bytes expected below.
  writeFile(pictures / "2020" / "a.jpg", "\xFF\xD8\xFF\xE0 a");
  writeFile(pictures / "b.jpg", "\xFF\xD8\xFF\xE0 b");
  // Lies in a folder whose name starts with a dot and must be left out, which is why two items are
  // expected from three files.
  writeFile(pictures / ".hidden" / "c.jpg", "\xFF\xD8\xFF\xE0 c");
  // File times use a clock of their own whose epoch need not be that of Unix time, so the seconds
  // are converted through the system clock.
  const auto at = [](std::int64_t seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  };
  std::filesystem::last_write_time(pictures / "2020" / "a.jpg", at(1600000000));
  std::filesystem::last_write_time(pictures / "b.jpg", at(1500000000));

  // The second pass runs with whatever the first left in the support folder, so a listing that
  // draws on saved data must come out the same as a fresh one.
  for (int pass = 0; pass < 2; ++pass) {
    ProgramResult r = run({"--library", pictures.string(), "call", "local.list"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Value line = reply(r);
    // Parsing the line and writing it out again must give the same bytes, which rules out
    // indentation, extra spaces and a second line.
    EXPECT_EQ(r.out, toJsonLenient(line) + "\n");
    const Value& list = line["value"];
    ASSERT_EQ(list.size(), 2u) << r.out;
    // The file date in seconds comes back in milliseconds: 1600000000 becomes 1600000000000. The
    // newer file is first, although "2020/a.jpg" was also written first, so the dates are what fix
    // the order for good.
    EXPECT_EQ(list[0]["taken"], 1600000000000);
    EXPECT_EQ(list[1]["taken"], 1500000000000);
    EXPECT_EQ(list[0]["file"], "a.jpg");
    EXPECT_EQ(list[0]["path"], "2020/a.jpg");
    EXPECT_EQ(list[1]["file"], "b.jpg");
    EXPECT_EQ(list[1]["path"], "b.jpg");
    for (const Value& item : list) {
      // An exact field count makes the test fail when a field is added or dropped, so the checks
      // beside it must be brought up to date with the format. "name" is the same word for both
      // files, and the real file name is in "file".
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

// What a command needs and lacks is said in Russian, one line, exit status 1.
TEST_F(CliTest, MissingSignInLibraryOrFileAreOneRussianLine) {
  const std::string pictures = (box / "Pictures").string();
  // The folder has to exist, or the run with --library would stop at the missing folder instead of
  // reaching the sign-in check. The plain backup before it has no folders at all and still reports
  // the sign-in, so that check comes before the one for the library.
  std::filesystem::create_directories(pictures);
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      // First: naming the folders with --library below keeps the consent for later runs.
      {{"list"}, "Нет доступа к библиотеке фото: назовите её папки параметром --library DIR"},
      {{"backup"}, "Вы не вошли: сначала выполните lumisafe-cli login LOGIN"},
      {{"--library", pictures, "backup"}, "Вы не вошли: сначала выполните lumisafe-cli login LOGIN"},
      {{"restore", (box / "restored").string()}, "Вы не вошли: сначала выполните lumisafe-cli login LOGIN"},
      {{"get", "photo://app/missing"}, "Файл не найден"},
      {{"get", "photo://app/", "-o", (box / "no such folder" / "page.html").string()},
       "Не удалось записать " + (box / "no such folder" / "page.html").string()},
  };
  for (const Case& c : cases) {
    ProgramResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments.back();
    // get prints the status and the headers before the failure.
    EXPECT_TRUE(r.err.ends_with("lumisafe-cli: " + c.error + "\n")) << r.err;
  }
}

// A folder named with --library that is not there is said to be missing, and no consent is recorded for it.
TEST_F(CliTest, ALibraryFolderThatIsNotThereIsRefused) {
  // A path that exists but is a regular file is refused with the same words as a path that is
  // absent.
  writeFile(box / "a file", "x");
  for (const std::filesystem::path& missing : {box / "Pictures", box / "a file"}) {
    for (const char* command : {"list", "state", "backup"}) {
      // A good folder is named before the missing one. One bad folder refuses the whole command,
      // whichever command it is, before anything is printed.
      ProgramResult r = run({"--library", (box / "resources").string(), "--library", missing.string(), command});
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_EQ(r.err, "lumisafe-cli: Папка не найдена: " + missing.string() + "\n") << command;
      EXPECT_EQ(r.out, "") << command;
    }
  }
  // Also shows that the good folder was not recorded on its own: had it been, the permission would
  // be "granted".
  EXPECT_EQ(reply(run({"call", "state"}))["value"]["permission"], "unknown");
}

// The answer depends on the stored token. Without one the hub is not contacted, and after a real
// logout the same command must again find nobody signed in, which proves that the token was
// removed and not just that a message was printed.
TEST_F(CliTest, LogoutSaysWhetherAnyoneWasSignedIn) {
  ProgramResult out = run({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "Вы не вошли.\n");
  EXPECT_TRUE(hub.requests().empty());

  signIn();
  ProgramResult in = run({"logout"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "Вы вышли.\n");
  EXPECT_EQ(run({"logout"}).out, "Вы не вошли.\n");
}

// A new password is typed twice; two that differ, or a second that never comes, send nothing.
TEST_F(CliTest, RegisterWantsThePasswordTwiceAlike) {
  // An empty second line and an absent one are different mistakes: "secret\n\n" is a second
  // password that does not match, while "secret\n" ends the input before a second password is
  // given. The comparison respects case, as the first row shows.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"secret\nsecreT\n", "Пароли не совпадают"},
      {"secret\n\n", "Пароли не совпадают"},
      {"secret\n", "Пароль не введён"},
      {"", "Пароль не введён"},
  };
  for (const Case& c : cases) {
    ProgramResult r = run({"register", "ivan", "INVITE-1"}, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, "lumisafe-cli: " + c.error + "\n") << c.input;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(hub.requests().empty());

  // The skip stands here and not at the top because the refusals above store no token, so they can
  // be checked on a machine without a Secret Service.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
  hub.reply("POST", "/v1/auth/register", {200, R"({"token":"T-2","email":"ivan@example.org"})"});
  ProgramResult r = run({"register", "ivan", "INVITE-1"}, "secret\nsecret\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Вы вошли: ivan@example.org\n");
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(parseJson(hub.requests()[0].body).value()["invite"], "INVITE-1");
}

TEST_F(CliTest, StateForPeopleAndForScripts) {
  // The plain run comes first. The later one names a folder, and that consent would change the
  // library line expected here.
  ProgramResult human = run({"state"});
  EXPECT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out,
            "Вход: не выполнен\nСервер: настроен\nБиблиотека: папки не названы (--library DIR)\n"
            "Копирование: ещё не было\n");

  ProgramResult json = run({"--library", (box / "resources").string(), "state", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto lines = jsonLines(json.out);
  ASSERT_TRUE(lines && lines->size() == 1u) << json.out;
  // The second run names no folder and yet gives the same value, so the consent was saved by the
  // first one. The script form is the bare state object, without the "value" wrapper that call
  // puts around it.
  EXPECT_EQ((*lines)[0], reply(run({"call", "state"}))["value"]);
  EXPECT_EQ((*lines)[0]["permission"], "granted");
}

TEST_F(CliTest, ListForScriptsIsOneObjectALine) {
  const std::filesystem::path pictures = box / "Pictures";
  writeFile(pictures / "a.jpg", "\xFF\xD8\xFF\xE0 a");
  writeFile(pictures / "b.jpg", "\xFF\xD8\xFF\xE0 b");
  ProgramResult r = run({"--library", pictures.string(), "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = jsonLines(r.out);
  ASSERT_TRUE(lines) << r.out;
  // The lines gathered into an array must equal the array local.list returns, order included, so
  // the two commands cannot drift apart in their fields.
  EXPECT_EQ(Value(*lines), reply(run({"--library", pictures.string(), "call", "local.list"}))["value"]);
  ASSERT_EQ(lines->size(), 2u) << r.out;
  for (const Value& item : *lines) EXPECT_TRUE(item["lid"].is_string()) << item;
}

// A backup that goes through with items failed ends with status 3 and names them with their reasons, for
// people and for scripts; one where every item is done or passed over ends with 0.
TEST_F(CliTest, BackupSummaryNamesWhatFailedAndTheStatusSaysSo) {
  signIn();
  const std::filesystem::path pictures = box / "Pictures";
  // An empty file is passed over and not counted as a failure: 1 file, 1 skipped, 0 failed, and so
  // status 0 even though the hub would accept no upload.
  writeFile(pictures / "пустой.jpg", "");
  // The hub refuses every upload: there is no such route on it.
  {
    ProgramResult done = run({"--library", pictures.string(), "backup", "--json"});
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    const auto lines = jsonLines(done.out);
    ASSERT_TRUE(lines && !lines->empty()) << done.out;
    const Value& summary = lines->back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["files"], 1);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["failedCount"], 0);
    EXPECT_TRUE(summary["seconds"].is_number());
  }
  writeFile(pictures / "a.jpg", "\xFF\xD8\xFF\xE0 a");
  writeFile(pictures / "b.jpg", "\xFF\xD8\xFF\xE0 b");
  // The newest first, as the library lists them.
  const auto at = [](std::int64_t seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  };
  std::filesystem::last_write_time(pictures / "a.jpg", at(1600000000));
  std::filesystem::last_write_time(pictures / "b.jpg", at(1500000000));
  ProgramResult json = run({"--library", pictures.string(), "backup", "--json"});
  EXPECT_EQ(json.status, 3) << json.out << json.err;
  const auto lines = jsonLines(json.out);
  ASSERT_TRUE(lines && !lines->empty()) << json.out;
  // Writing i + 1 < size() leaves out the last line, the summary, and avoids subtracting from an
  // unsigned size. What comes before the summary must be progress events.
  for (std::size_t i = 0; i + 1 < lines->size(); ++i) EXPECT_EQ((*lines)[i]["event"], "progress") << (*lines)[i];
  Value summary = lines->back();
  // The duration differs from run to run, so it is checked for its range and taken out. What
  // remains is compared whole, so a new, missing or renamed field fails. The figures add up: 3
  // files are 1 skipped, the empty one, and 2 failed.
  EXPECT_GE(summary["seconds"].get<double>(), 0.0);
  summary.erase("seconds");
  EXPECT_EQ(summary, (Value{{"event", "summary"},
                            {"files", 3},
                            {"total", 3},
                            {"uploaded", 0},
                            {"skipped", 1},
                            {"bytes", 0},
                            {"error", "Часть снимков не отправилась, попробую ещё"},
                            {"stopped", false},
                            {"failed", Value::array({Value{{"name", "a.jpg"}, {"reason", "сервер отказал"}},
                                                     Value{{"name", "b.jpg"}, {"reason", "сервер отказал"}}})},
                            {"failedCount", 2},
                            {"notCopied", 2},
                            {"cutShort", false}}))
      << summary;

  ProgramResult human = run({"--library", pictures.string(), "backup"});
  EXPECT_EQ(human.status, 3) << human.out << human.err;
  // The text is checked from both ends, leaving free just the time taken. The two refused files
  // are tried again in this second run and fail again, since a failed file is not recorded as
  // copied.
  EXPECT_EQ(human.out.rfind("Готово: 3 из 3 за ", 0), 0u) << human.out;
  EXPECT_TRUE(human.out.ends_with(", отправлено 0 (0 Б), пропущено 1, не отправилось 2. Часть снимков не "
                                  "отправилась, попробую ещё\n  a.jpg: сервер отказал\n  b.jpg: сервер отказал\n"))
      << human.out;
}

// A hub that falls silent in the middle cuts the run short: it is no finished copy ("Прервано", status 1),
// and every file it did not send counts as not copied, those tried and those never reached alike.
TEST_F(CliTest, BackupCutShortBySilentHubCountsEveryFileNotCopied) {
  signIn();
  const std::filesystem::path pictures = box / "Pictures";
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::string(1, char('a' + i)) + ".jpg";
    // The dates fall by one second per file, so the newest-first listing gives a, b, c, d, e. The
    // figures below depend on that order.
    writeFile(pictures / name, "\xFF\xD8\xFF\xE0 " + name);
    std::filesystem::last_write_time(
        pictures / name,
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000 - i))));
  }
  // The hub holds the first file it is asked about, and then says nothing more.
  auto holdOneThenFallSilent = [this] {
    // Lets the hub talk again, which the second use needs, as the first run left it silent.
    hub.silence(false);
    hub.handle([this](const RecordedRequest& r) -> std::optional<Reply> {
      if (!r.target.ends_with("/upload")) return Reply{200, "{}"};
      // Silence is switched on while the first upload probe is being answered, and that answer
      // still gets through. It says the file already exists, so the file counts as uploaded with 0
      // bytes sent.
      hub.silence(true);
      return Reply{200, R"({"exists":true,"offset":0})"};
    });
  };

  holdOneThenFallSilent();
  ProgramResult json = run({"--library", pictures.string(), "backup", "--json"});
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  const auto lines = jsonLines(json.out);
  ASSERT_TRUE(lines && !lines->empty()) << json.out;
  const Value& summary = lines->back();
  // Of the five files, a.jpg is found on the hub, b.jpg and c.jpg get no answer, and d.jpg and
  // e.jpg are not tried. That makes 3 files looked at, 2 failed, and 4 not copied: the 2 failed
  // and the 2 not reached.
  EXPECT_EQ(summary["uploaded"], 1) << summary;
  EXPECT_EQ(summary["files"], 3) << summary;
  EXPECT_EQ(summary["total"], 5) << summary;
  EXPECT_EQ(summary["failedCount"], 2) << summary;
  EXPECT_EQ(summary["notCopied"], 4) << summary;
  EXPECT_EQ(summary["cutShort"], true) << summary;

  holdOneThenFallSilent();
  ProgramResult human = run({"--library", pictures.string(), "backup"});
  EXPECT_EQ(human.status, 1) << human.out << human.err;
  // The first run already recorded a.jpg, so now b.jpg gets the one answer and c.jpg and d.jpg
  // fail. Four of five are looked at, and 3 are not copied; two are named with a reason, and
  // e.jpg, which was not reached, is the "ещё 1".
  EXPECT_EQ(human.out.rfind("Прервано, сервер не отвечает: просмотрено 4 из 5 за ", 0), 0u) << human.out;
  EXPECT_TRUE(
      human.out.ends_with(", отправлено 1 (0 Б), не скопировано 3. Часть снимков не отправилась, "
                          "попробую ещё\n  c.jpg: нет связи\n  d.jpg: нет связи\n  и ещё 1\n"))
      << human.out;
  EXPECT_EQ(human.out.find("Готово"), std::string::npos) << human.out;
}

}  // namespace
}  // namespace lumisafe::testing

namespace lumisafe::testing {
namespace {

// Naming folders is the consent, and it lasts: a later run lists them without naming them again.
TEST_F(CliTest, FoldersListsTheConsentedFolders) {
  ProgramResult none = run({"folders"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "Папки для копирования не выбраны: назовите их через --library ПАПКА\n");

  std::filesystem::create_directories(box / "Фото");
  std::filesystem::create_directories(box / "Video");
  ProgramResult named = run({"--library", (box / "Фото").string(), "--library", (box / "Video").string(), "folders"});
  EXPECT_EQ(named.status, 0) << named.err;
  // The folders come back in the order they were named. Sorting by bytes would put Video first, so
  // the expected text also guards against sorting.
  const std::string both = (box / "Фото").string() + "\n" + (box / "Video").string() + "\n";
  EXPECT_EQ(named.out, both);
  EXPECT_EQ(run({"folders"}).out, both);
  const Value paths{(box / "Фото").string(), (box / "Video").string()};
  EXPECT_EQ(reply(run({"call", "state"}))["value"]["folders"], paths);
  // The script form is one line holding an array of both paths, not one line for each folder as in
  // the plain form.
  const auto lines = jsonLines(run({"folders", "--json"}).out);
  ASSERT_TRUE(lines && lines->size() == 1);
  EXPECT_EQ(lines->front(), paths);
}

// A client with no hub.json of its own: the user's hub is written to the test suite's config folder and read
// back by the next run, and a new pin replaces the old one.
TEST_F(CliTest, HubSetWritesTheUsersHubJsonAndHubReadsItBack) {
  // The hub.json in the resources outranks the user's own, so it must go before the user's file
  // can take effect.
  std::filesystem::remove(box / "resources" / "hub.json");
  EXPECT_EQ(run({"hub"}).out, "Сервер не настроен: укажите его командой lumisafe-cli hub set https://АДРЕС\n");
  EXPECT_EQ(reply(run({"call", "state"}))["value"]["hubReady"], false);

  const std::string pin = testCertificates().selfSigned.leafFingerprint;
  std::string colons;
  // Writes the pin in the common form of pairs with colons between them: "abcd" would become
  // "ab:cd", and 64 digits become 95 characters. The command must accept this form and store the
  // bare digits, as the output of hub shows below.
  for (std::size_t i = 0; i < pin.size(); i += 2) colons += (i ? ":" : "") + pin.substr(i, 2);
  const auto file = box / "config" / "lumisafe.test" / "hub.json";
  ProgramResult set = run({"hub", "set", hub.url(), "--fingerprint", colons});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Сервер записан в " + file.string() + "\n");
  ProgramResult shown = run({"hub"});
  EXPECT_EQ(shown.out, "Сервер: " + hub.url() + "\nОтпечаток сертификата: " + pin + "\n");
  EXPECT_EQ(reply(run({"call", "state"}))["value"]["hubReady"], true);

  // The written hub is the one signed in to.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
    EXPECT_EQ(run({"login", "ivan"}, "secret\n").status, 0);
  }

  // A renewed certificate the system trusts needs no pin: the pin is taken out.
  EXPECT_EQ(run({"hub", "set", hub.url()}).status, 0);
  EXPECT_EQ(run({"hub"}).out, "Сервер: " + hub.url() + "\nОтпечаток сертификата: не задан (сертификат проверяется как обычно)\n");

  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* error;
  } cases[] = {
      {{"hub", "set", "http://photos.example.org"}, 1, "lumisafe-cli: Адрес сервера должен начинаться с https://\n"},
      {{"hub", "set", hub.url(), "--fingerprint", "ab:cd"}, 1,
       "lumisafe-cli: Отпечаток сертификата состоит из 64 шестнадцатеричных цифр\n"},
      {{"hub", "set"}, 2,
       "lumisafe-cli: неверные аргументы: lumisafe-cli hub [set URL [--fingerprint HEX]]\n"
       "Справка: lumisafe-cli hub --help\n"},
      {{"hub", "get", hub.url()}, 2,
       "lumisafe-cli: неверные аргументы: lumisafe-cli hub [set URL [--fingerprint HEX]]\n"
       "Справка: lumisafe-cli hub --help\n"},
      {{"hub", "set", hub.url(), "--fingerprint"}, 2,
       "lumisafe-cli: после --fingerprint нужен отпечаток\nСправка: lumisafe-cli hub --help\n"},
  };
  for (const auto& c : cases) {
    // A value that is well placed but wrong, such as a plain http address or a pin of 4 digits
    // instead of 64, ends with 1. A command line of the wrong shape ends with 2 and names the
    // help. The file is compared afterwards with what the last accepted command wrote: the hub's
    // address and an empty pin.
    ProgramResult r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.back();
    EXPECT_EQ(r.err, c.error);
  }
  // Nothing refused was written.
  EXPECT_EQ(parseJson(readFile(file)).value(), (Value{{"url", hub.url()}, {"fingerprint", ""}}));
}

TEST_F(CliTest, HubSetSaysWhenTheApplicationsOwnHubDecides) {
  // The fixture's hub.json is still in the resources here. The command writes the user's file and
  // succeeds, but has to say that the setting is not in effect and name the file that decides; a
  // plain hub then still shows the test hub.
  ProgramResult set = run({"hub", "set", "https://photos.example.org"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("Но сейчас действует другой сервер: его задаёт файл " +
                         (box / "resources" / "hub.json").string() + ", и он важнее."),
            std::string::npos)
      << set.out;
  EXPECT_EQ(run({"hub"}).out.rfind("Сервер: " + hub.url() + "\n", 0), 0u);

  // Changes the environment for the run that follows. The resources file is still there too, and
  // the message must name the variable.
  env["LUMISAFE_HUB_URL"] = "https://env.example.org";
  EXPECT_NE(run({"hub", "set", "https://photos.example.org"}).out.find("переменная окружения LUMISAFE_HUB_URL"),
            std::string::npos);
}

// A line a file: whether it is backed up, when it was taken, where it lies in its folder and how large it is.
TEST_F(CliTest, ListNamesEachFileByItsPlaceAndSize) {
  const std::filesystem::path pictures = box / "Pictures";
  // 4 + 7,600,000 bytes divided by 1,048,576 is about 7.25, shown as "7,2 МБ": units of 1024 and a
  // decimal comma. Units of 1000 would show 7,6. The other file, 8 + 1,000 bytes, stays below 1024
  // and is shown in bytes.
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
  // Columns are parted by two spaces, so the single spaces inside "Море 1.jpg" and "7,2 МБ" stay
  // within their columns. The date is checked by its shape and not its value. These files are not
  // backed up, and their lines begin with two spaces.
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
  // local.list gives both items this same word as their name. It would tell a reader nothing, so
  // the list for people must not print it.
  EXPECT_EQ(r.out.find("Фото"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace lumisafe::testing

namespace lumisafe::testing {
namespace {

// verify reads the hub's listing: an older hub without one checks nothing, a listing that fails forgets
// nothing and says why, and one that lacks a file names how many go again.
TEST_F(CliTest, VerifySaysWhatTheHubLacksAndForgetsNothingWhenItCannotTell) {
  signIn();
  const std::string known = R"({"A/L0/001|1":")" + kSha + "\"}";
  // Writes the store directly, as if one file had been sent earlier, so no upload is needed before
  // verify.
  writeFile(box / "support" / "backup.json", R"({"known":)" + known + R"(,"last":5})");
  struct Case {
    Reply listing;
    int status;
    std::string out;
    bool forgotten;
  } cases[] = {
      {{404, R"({"error":"not found"})"}, 0, "Сервер не даёт списка файлов: проверить нельзя\n", false},
      {{500, "{}"}, 1, "", false},
      {{200, "<html>"}, 1, "", false},
      {{200, R"({"items":[{"sha":")" + kSha + R"(","name":"a.jpg","size":1,"taken":0}]})"}, 0,
       "На сервере есть всё отправленное\n", false},
      {{200, R"({"items":[]})"}, 0, "На сервере не хватает 1 файлов: они будут отправлены снова\n", true},
  };
  // The rows share one store, so their order matters: the row that forgets the entry has to be
  // last, and each one before it must leave the entry for the next. A 404 means the hub has no
  // listing and is no failure, while a 500 or a body that is not JSON ends with 1. An empty but
  // valid listing does prove that the file is missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing.body);
    hub.reply("GET", "/v1/photos?limit=500", c.listing);
    const ProgramResult r = run({"verify"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status != 0) {
      // The first newline is the last character, so the reason is exactly one line.
      EXPECT_TRUE(r.err.starts_with("lumisafe-cli: ") && r.err.find('\n') == r.err.size() - 1) << r.err;
    }
    const Value store = parseJson(readFile(box / "support" / "backup.json")).value_or(Value());
    EXPECT_EQ(store.value("known", Value::object()).size(), c.forgotten ? 0u : 1u) << store;
  }
}

// Two accounts on one hub, each with its own token and its own files: what one holds says nothing of the
// other. Small files go up in one chunk. A simple hub answers a sign-in with the token alone.
class TwoAccountHub {
 public:
  // Installs a handler that keeps a pointer to this object, so the object must stay where it is
  // for as long as the hub serves requests. The handler covers sign-in, the probe before an upload
  // and the upload itself, and answers anything else with an empty success.
  TwoAccountHub(TestHub& hub, bool namesAccount) {
    hub.handle([this, namesAccount](const RecordedRequest& r) -> std::optional<Reply> {
      static const std::regex kProbe("/v1/photos/([0-9a-f]{64})/upload");
      static const std::regex kChunk("/v1/photos/([0-9a-f]{64})");
      // Guards held_, which the handler changes while requests are served and held() reads from
      // the test.
      std::lock_guard lock(mutex_);
      if (r.method == "POST" && r.target == "/v1/auth/login") {
        const std::string login = parseJson(r.body).value()["login"].get<std::string>();
        Value answer{{"token", "T-" + login}};
        if (namesAccount) answer["email"] = login;
        return Reply{200, toJson(answer)};
      }
      // The token is "T-" and the login, so cutting off the nine characters of "Bearer T-" gives
      // back the account: "Bearer T-a@x" becomes "a@x". This relies on each request other than the
      // sign-in carrying the header.
      const std::string token = r.header("Authorization").substr(std::string("Bearer T-").size());
      std::smatch match;
      if (r.method == "GET" && std::regex_match(r.target, match, kProbe)) {
        const bool exists = held_[token].contains(match[1]);
        return Reply{200, toJson(Value{{"exists", exists}, {"offset", 0}})};
      }
      if (r.method == "PUT" && std::regex_match(r.target, match, kChunk)) {
        // A file is recorded if it came whole and unchanged: offset 0, a total equal to the body's
        // size, and a hash equal to the one in the path. Otherwise the answer is 422 and nothing
        // is kept, so an upload in several chunks would be refused here.
        if (r.header("X-Offset") != "0" || r.header("X-Total") != std::to_string(r.body.size()) ||
            sha256Hex(r.body) != match[1].str())
          return Reply{422, R"({"error":"hash"})"};
        held_[token].insert(match[1]);
        return Reply{201, "{}"};
      }
      return Reply{200, "{}"};
    });
  }
  // Returns a copy made under the lock, so the caller can compare it while the hub goes on
  // serving. An account that has sent nothing gives an empty set and gets no entry.
  std::set<std::string> held(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = held_.find(account);
    return found == held_.end() ? std::set<std::string>{} : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> held_;  // account to the hashes it holds
};

// Sign-in and backup are separate processes: the second account, signed in after the first with or without
// a sign-out between, gets every file sent to its own account by its own backup, and the store is then its
// own, whether or not the hub names the account at sign-in.
TEST_F(CliTest, ASecondAccountBacksUpEverythingToItsOwnAccount) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
  struct Case {
    bool signOutBetween;
    bool hubNamesAccount;
  };
  // Covers the four combinations of the two flags. Each gets a fresh sandbox and hub, so files and
  // stores do not carry over, but the keychain is shared, which is why a case both begins and ends
  // with a logout.
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.signOutBetween ? "with sign-out" : "without sign-out") +
                 (c.hubNamesAccount ? ", account named" : ", token alone"));
    Sandbox area;
    TestHub accounts;
    TwoAccountHub held(accounts, c.hubNamesAccount);
    writeFile(area / "resources" / "hub.json", R"({"url":")" + accounts.url() + R"(","fingerprint":")" +
                                                   testCertificates().selfSigned.leafFingerprint + "\"}");
    // Starts from the fixture's environment and replaces the four folders, so these runs use this
    // case's hub and leave the fixture's alone.
    auto own = env;
    own["LUMISAFE_SUPPORT"] = (area / "support").string();
    own["LUMISAFE_RESOURCES"] = (area / "resources").string();
    own["XDG_CONFIG_HOME"] = (area / "config").string();
    own["XDG_DATA_HOME"] = (area / "data").string();
    auto cli = [&own](const std::vector<std::string>& arguments, const std::string& input = {}) {
      return runProgram(LUMISAFE_CLI, arguments, own, input);
    };
    ASSERT_EQ(cli({"logout"}).status, 0);
    const std::filesystem::path pictures = area / "Pictures";
    writeFile(pictures / "a.jpg", "\xFF\xD8\xFF\xE0 first");
    writeFile(pictures / "b.jpg", "\xFF\xD8\xFF\xE0 second");
    const std::set<std::string> both = {sha256Hex("\xFF\xD8\xFF\xE0 first"), sha256Hex("\xFF\xD8\xFF\xE0 second")};

    ProgramResult first = cli({"login", "a@x"}, "secret\n");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(held.held("a@x").empty()) << "a sign-in sends nothing by itself";
    ProgramResult firstRun = cli({"--library", pictures.string(), "backup", "--json"});
    ASSERT_EQ(firstRun.status, 0) << firstRun.out << firstRun.err;
    EXPECT_EQ(held.held("a@x"), both);

    if (c.signOutBetween) {
      ASSERT_EQ(cli({"logout"}).status, 0);
    }
    ProgramResult second = cli({"login", "b@x"}, "secret\n");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(held.held("b@x").empty()) << "a sign-in sends nothing by itself";
    // By now the support folder holds the first account's record of both files. If that record
    // counted for the second account, nothing would be sent; the check for 2 uploaded files and
    // for both hashes under b@x shows that it does not.
    ProgramResult secondRun = cli({"--library", pictures.string(), "backup", "--json"});
    EXPECT_EQ(secondRun.status, 0) << secondRun.out << secondRun.err;
    EXPECT_EQ(held.held("b@x"), both);
    const auto lines = jsonLines(secondRun.out);
    ASSERT_TRUE(lines && !lines->empty()) << secondRun.out;
    EXPECT_EQ(lines->back()["uploaded"], 2) << lines->back();

    const Value stored = parseJson(readFile(area / "support" / "backup.json")).value();
    // The owner must be the second account even when the hub answers the sign-in with a token
    // alone; the login typed is then the one source of that name.
    EXPECT_EQ(stored["owner"]["account"], "b@x");
    EXPECT_EQ(stored["known"].size(), 2u);
    ASSERT_EQ(cli({"logout"}).status, 0);
  }
}

// An edited photo whose file date was put back shows as not yet copied until a backup has sent it again.
TEST_F(CliTest, AnEditedPhotoShowsAsNotCopiedUntilSentAgain) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a Secret Service (run under scripts/with-services)";
  TwoAccountHub held(hub, true);
  ASSERT_EQ(run({"login", "a@x"}, "secret\n").status, 0);
  const std::filesystem::path pictures = box / "Pictures";
  const std::filesystem::path photo = pictures / "a.jpg";
  // The two versions differ in content and by one byte in length, 13 against 14. The space after
  // \xE0 keeps the following "a" from being read as a hex digit.
  const std::string taken = "\xFF\xD8\xFF\xE0 as taken", edited = "\xFF\xD8\xFF\xE0 as EDITED";
  writeFile(photo, taken);
  // Gives the hash the listing shows for the single photo, or null when it counts as not copied.
  // An empty list also gives null, but it has been recorded as a failure by then.
  auto shaListed = [&] {
    const Value list = reply(run({"--library", pictures.string(), "call", "local.list"}))["value"];
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? Value() : list[0]["sha"];
  };
  EXPECT_EQ(shaListed(), nullptr);
  ASSERT_EQ(run({"--library", pictures.string(), "backup"}).status, 0);
  EXPECT_EQ(shaListed(), sha256Hex(taken));

  // The date is read before the file is rewritten, because writing sets a new one. Putting it back
  // leaves the date unable to reveal the edit.
  const auto date = std::filesystem::last_write_time(photo);
  writeFile(photo, edited);
  std::filesystem::last_write_time(photo, date);
  EXPECT_EQ(shaListed(), nullptr);
  ASSERT_EQ(run({"--library", pictures.string(), "backup"}).status, 0);
  // The hub now holds both versions: sending the edited photo adds its hash and does not replace
  // the earlier one.
  EXPECT_EQ(held.held("a@x"), (std::set<std::string>{sha256Hex(taken), sha256Hex(edited)}));
  EXPECT_EQ(shaListed(), sha256Hex(edited));
}

}  // namespace
}  // namespace lumisafe::testing
