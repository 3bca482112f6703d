// lumisafe-cli against a real lumisafe-hub over TLS with its certificate pinned.
#include "end_to_end_fixture.hpp"

#include <set>

namespace lumisafe::testing {
namespace {

// The login is registered in mixed case and used again in capitals with spaces around it, yet the
// state shows one lower-case form: both spellings have to reach the same account.
TEST_F(EndToEndTest, AccountsAndTheirMessages) {
  const std::string code = invite();
  ASSERT_EQ(cli({"register", "Ivan@Example.org", code}, "пароль 1\nпароль 1\n").status, 0);
  EXPECT_EQ(call("state")["value"]["account"], "ivan@example.org");
  ASSERT_EQ(cli({"logout"}).status, 0);
  EXPECT_EQ(call("state")["value"]["account"], nullptr);
  EXPECT_EQ(cli({"login", "  IVAN@example.org "}, "пароль 1\n").status, 0);

  // The second row reuses the invitation spent above with a new login, so the invitation is what
  // gets refused. The third brings a fresh invitation with a taken login, so only the login can be
  // at fault.
  struct Case {
    std::vector<std::string> arguments;
    std::string password;
    std::string message;
  } cases[] = {
      {{"login", "ivan@example.org"}, "не тот", "Неверный логин или пароль"},
      {{"register", "other@example.org", code}, "x", "Неверный ключ регистрации"},
      {{"register", "ivan@example.org", invite()}, "x", "Такой логин уже занят"},
  };
  for (const auto& c : cases) {
    // Typed twice for register, once for login.
    ProgramResult r = cli(c.arguments, c.password + "\n" + c.password + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumisafe-cli: " + c.message + "\n");
  }
}

// Makes a photo, a picture and a clip in nested folders with Cyrillic names and spaces, backs them
// up, and compares the hub's content with the disk by hash. A second run over the same library
// then has to send nothing.
TEST_F(EndToEndTest, BackupStoresEveryFileByteForByteAndOnce) {
  const auto library = box / "library";
  std::filesystem::create_directories(library / "Отпуск" / "день 1");
  ASSERT_EQ(std::system(("/usr/bin/convert -size 640x480 plasma:fractal '" + (library / "Отпуск" / "Море 1.jpg").string() +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("/usr/bin/convert -size 300x200 gradient:red-blue '" +
                         (library / "Отпуск" / "день 1" / "Небо.png").string() + "' 2>/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=320x240:rate=10 -pix_fmt yuv420p '" +
                         (library / "клип.mp4").string() + "'")
                            .c_str()),
            0);
  // The expected hashes are computed from the files themselves before the client touches them, so
  // the comparison doesn't depend on anything the client reports.
  std::set<std::string> expected;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(library))
    if (entry.is_regular_file()) expected.insert(sha256(readFile(entry.path())));

  registerAccount();
  ProgramResult first = cli({"--library", library.string(), "backup"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // The searched texts stop before the elapsed time and the amount sent, which differ from run to
  // run.
  EXPECT_NE(first.out.find("Готово: 3 из 3 за "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(", отправлено 3 ("), std::string::npos) << first.out;

  const Value listing = call("hub.request", R"({"method":"GET","path":"/v1/photos?limit=100"})").value("value", Value());
  ASSERT_EQ(listing.value("status", 0), 200) << listing;
  std::set<std::string> stored;
  for (const Value& item : listing["json"].value("items", Value::array())) stored.insert(item.value("sha", ""));
  // Equal sets mean that nothing is missing and nothing extra is listed, whatever the order of the
  // listing.
  EXPECT_EQ(stored, expected);
  for (const std::string& sha : stored) {
    ProgramResult original = cli({"get", "photo://app/orig/" + sha, "-o", (box / "orig").string()});
    ASSERT_EQ(original.status, 0) << original.err;
    EXPECT_EQ(sha256(readFile(box / "orig")), sha) << "the hub's copy is byte-identical";
    ProgramResult thumb = cli({"get", "photo://app/thumb/" + sha, "-o", (box / "thumb").string()});
    ASSERT_EQ(thumb.status, 0) << thumb.err;
    // FF D8 are the first two bytes of a JPEG. The PNG and the clip have to give a JPEG thumbnail
    // as well, not just the photo.
    EXPECT_EQ(readFile(box / "thumb").substr(0, 2), "\xFF\xD8") << "a JPEG thumbnail for " << sha;
  }

  // The second run, for a script: nothing goes again.
  ProgramResult second = cli({"--library", library.string(), "backup", "--json"});
  EXPECT_EQ(second.status, 0);
  const auto lines = jsonLines(second.out);
  ASSERT_TRUE(lines && !lines->empty()) << second.out;
  // The summary is the last of the JSON lines, so a script can read it without knowing the ones
  // before.
  const Value& summary = lines->back();
  EXPECT_EQ(summary["event"], "summary") << summary;
  // Files the hub already holds still count as done: files and total stay at 3 while uploaded and
  // bytes are 0.
  for (const char* key : {"files", "total"}) EXPECT_EQ(summary[key], 3) << key << summary;
  for (const char* key : {"uploaded", "bytes", "failedCount"}) EXPECT_EQ(summary[key], 0) << key << summary;
  EXPECT_EQ(summary["failed"], Value::array()) << summary;
}

// Keeps the hub's url and changes only the fingerprint, so the refusal comes from the pin and not
// from an unreachable hub. The user sees the same message as for a lost connection.
TEST_F(EndToEndTest, WrongPinReachesNoHub) {
  writeFile(box / "resources" / "hub.json",
            R"({"url":")" + hub->url() + R"(","fingerprint":")" + std::string(64, '0') + "\"}");
  // The hub's own program issues the invitation in the hub's folder, so this works although the
  // client has the wrong pin.
  const std::string code = invite();
  ProgramResult r = cli({"register", "ivan@example.org", code}, "pw\npw\n");
  EXPECT_EQ(r.err, "lumisafe-cli: Нет связи с сервером\n");
  // The invitation was never seen: it still works with the right pin.
  std::filesystem::copy_file(hub->hubJson(), box / "resources" / "hub.json",
                             std::filesystem::copy_options::overwrite_existing);
  // An invitation works once, as the accounts test shows, so success here proves that the failed
  // attempt didn't spend it.
  EXPECT_EQ(cli({"register", "ivan@example.org", code}, "pw\npw\n").status, 0);
}

// The sign-out goes to the hub as a plain request instead of through the client's logout command,
// which leaves the client holding a token the hub has dropped.
TEST_F(EndToEndTest, ATokenTheHubNoLongerAcceptsSignsOut) {
  registerAccount();
  EXPECT_EQ(call("hub.request", R"({"method":"GET","path":"/v1/me"})")["value"]["status"], 200);
  // The hub forgets the token (as after a sign-out elsewhere); the client still holds it.
  EXPECT_EQ(call("hub.request", R"({"method":"POST","path":"/v1/logout"})")["value"]["status"], 200);
  const Value me = call("hub.request", R"({"method":"GET","path":"/v1/me"})")["value"];
  EXPECT_EQ(me["status"], 401);
  // No logout command ran in between: the 401 alone has to make the client give up the account.
  EXPECT_EQ(call("state")["value"]["account"], nullptr);
}

TEST_F(EndToEndTest, AFullHubSaysSoAndStoresNothingBroken) {
  // Replaces the hub SetUp() started. The file below is 4 + 300 * 1024 = 307204 bytes, far beyond
  // a quota of 20K.
  start({"--quota", "20K"});
  const auto library = box / "library";
  writeFile(library / "big.jpg", "\xFF\xD8\xFF\xE0" + std::string(300 * 1024, 'x'));
  registerAccount();
  ProgramResult r = cli({"--library", library.string(), "backup"});
  // The run went through with the file failed, which is not an error of the run as a whole.
  EXPECT_EQ(r.status, 3);
  // rfind with position 0 matches only at the very start of the output. "1 из 1" counts the file
  // as dealt with even though it failed.
  EXPECT_EQ(r.out.rfind("Готово: 1 из 1 за ", 0), 0u) << r.out << r.err;
  EXPECT_NE(r.out.find(", не отправилось 1. На сервере не хватает места\n  big.jpg: на сервере нет места\n"),
            std::string::npos)
      << r.out << r.err;
  const Value listing = call("hub.request", R"({"method":"GET","path":"/v1/photos?limit=100"})")["value"];
  // The file that didn't fit must not show up in the listing, not even in part.
  EXPECT_EQ(listing["json"].value("items", Value::array()).size(), 0u) << listing;
}

TEST_F(EndToEndTest, NamesWithPercentSignsPlusesAndCyrillicArriveAsTheyAre) {
  const auto library = box / "library";
  // Each name would change if it were decoded once too often: "a%41b" would become "aAb", "100%25"
  // would become "100%", and a plus could turn into a space. "%of" is no valid escape, and "%D0"
  // alone would give a byte that isn't valid UTF-8.
  const std::set<std::string> names = {"50%off.jpg", "a%41b.jpg", "100%25.jpg", "a+b c.jpg", "Море %D0.jpg"};
  for (const std::string& name : names)
    writeFile(library / name, "\xFF\xD8\xFF\xE0" + name + std::string(1000, 'x'));
  registerAccount();
  ProgramResult r = cli({"--library", library.string(), "backup"});
  EXPECT_NE(r.out.find("отправлено 5"), std::string::npos) << r.out << r.err;
  const Value listing = call("hub.request", R"({"method":"GET","path":"/v1/photos?limit=100"})")["value"];
  std::set<std::string> stored;
  for (const Value& item : listing["json"].value("items", Value::array()))
    stored.insert(item.value("name", ""));
  EXPECT_EQ(stored, names) << listing;
}

// Two accounts backing up the same library on one computer, one after the other, as running scripts/start
// twice does: the second account gets every file, and an empty file is passed over without a failure.
TEST_F(EndToEndTest, ASecondAccountIsBackedUpToo) {
  const auto library = box / "library";
  std::filesystem::create_directories(library);
  ASSERT_EQ(std::system(("/usr/bin/convert -size 300x200 gradient:red-blue '" +
                         (library / "Небо.png").string() + "' 2>/dev/null")
                            .c_str()),
            0);
  writeFile(library / "пустой.jpg", "");
  // Each round registers with a fresh invitation and signs out at the end, so the second account
  // starts with the library and the client's folders as the first left them.
  for (const std::string login : {"anna@example.org", "boris@example.org"}) {
    registerAccount(login);
    ProgramResult r = cli({"--library", library.string(), "backup"});
    EXPECT_EQ(r.status, 0) << login << r.out << r.err;
    // The second account's first backup may already have run after it signed in (the folders are allowed).
    EXPECT_NE(r.out.find(", пропущено 1\n"), std::string::npos) << login << r.out;
    EXPECT_EQ(r.out.find("не отправилось"), std::string::npos) << login << r.out;
    const Value me = hubGet("/v1/me");
    // The picture counts for each account although the hub already has its content from the first,
    // and the empty file counts for neither.
    EXPECT_EQ(me["json"].value("photos", 0), 1) << login << me;
    ASSERT_EQ(cli({"logout"}).status, 0);
  }
}

}  // namespace
}  // namespace lumisafe::testing

namespace lumisafe::testing {
namespace {

// A photo the hub lost (its operator deleted it) is found by verify, which names how many, and sent by the
// next backup; the state says when the hub was checked.
TEST_F(EndToEndTest, VerifyFindsWhatTheHubLostAndTheNextBackupSendsIt) {
  const auto library = box / "library";
  std::filesystem::create_directories(library);
  // The name doubles as the gradient's colours, so the two pictures differ in content and have
  // different hashes.
  for (const char* name : {"red-blue", "green-yellow"}) {
    ASSERT_EQ(std::system(("/usr/bin/convert -size 300x200 gradient:" + std::string(name) + " '" +
                           (library / (std::string(name) + ".png")).string() + "' 2>/dev/null")
                              .c_str()),
              0);
  }
  const std::string lost = sha256(readFile(library / "red-blue.png"));
  registerAccount();
  ProgramResult first = cli({"--library", library.string(), "backup"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find(", отправлено 2 ("), std::string::npos) << first.out;

  // The hub's own program deletes the photo behind the client's back, so the client still takes it
  // for sent until verify asks the hub.
  const ProgramResult deleted =
      runProgram(LUMISAFE_HUB, {"delete-photo", (box / "hub").string(), "ivan@example.org", lost}, {});
  ASSERT_EQ(deleted.status, 0) << deleted.out << deleted.err;
  // Makes sure the photo is really gone before verify runs; otherwise a wrong count there could
  // have two causes.
  EXPECT_EQ(hubGet("/v1/me")["json"].value("photos", 0), 1);

  const ProgramResult verified = cli({"verify"});
  // Finding a gap is a result and not a failure, so the status stays 0 and the text alone tells
  // the two outcomes apart.
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "На сервере не хватает 1 файлов: они будут отправлены снова\n");
  const Value state = parseJson(cli({"state", "--json"}).out).value_or(Value());
  // The default of 0.0 makes a missing time fail the check.
  EXPECT_GT(state["backup"].value("hubCheckedAt", 0.0), 0.0) << state;

  ProgramResult again = cli({"--library", library.string(), "backup"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  // Exactly one file goes: the lost one is sent again, and the one the hub still holds is not.
  EXPECT_NE(again.out.find(", отправлено 1 ("), std::string::npos) << again.out;
  EXPECT_EQ(hubGet("/v1/me")["json"].value("photos", 0), 2);
  const ProgramResult original = cli({"get", "photo://app/orig/" + lost, "-o", (box / "orig").string()});
  ASSERT_EQ(original.status, 0) << original.err;
  EXPECT_EQ(sha256(readFile(box / "orig")), lost);

  // With the photo back, a second verify has to report nothing missing, which shows that the first
  // one's finding doesn't linger.
  const ProgramResult whole = cli({"verify"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, "На сервере есть всё отправленное\n");
}

}  // namespace
}  // namespace lumisafe::testing
