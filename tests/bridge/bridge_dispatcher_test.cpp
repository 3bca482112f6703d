/*
 * Sends the dispatcher JSON messages, as a page would, and checks the one reply that each gets,
 * together with what the message changed in the engine, the test hub, the appearance or the
 * sandbox's files. Most tests build an engine with make() or signedIn() and go through post(),
 * which turns the fixture's loop until the reply comes; value() and error() wrap it for the two
 * outcomes. Hub answers have to be set before the message that needs them. Tests about timing or
 * about the folder chooser make a dispatcher of their own and turn the loop themselves.
 */
#include "backup/folder_consent.hpp"
#include "bridge/bridge_dispatcher.hpp"
#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

// Keeps each call in order and not just the last state, so a repeated setDark(true) is seen as
// well.
struct RecordedAppearance : Appearance {
  std::vector<bool> calls;
  void setDark(bool dark) override { calls.push_back(dark); }
};

class BridgeDispatcherTest : public EngineFixture {
 protected:
  // Posts one message and waits for its one reply.
  BridgeReply post(const std::shared_ptr<Engine>& engine, const Value& body) {
    // Each message gets a new dispatcher: what carries over between two posts is the engine and
    // the appearance.
    auto dispatcher = std::make_shared<BridgeDispatcher>(engine, appearance);
    std::optional<BridgeReply> reply;
    // Counted apart from the reply itself: a second reply would only overwrite the first and go
    // unnoticed.
    int replies = 0;
    dispatcher->dispatch(body, [&](BridgeReply r) {
      reply = std::move(r);
      ++replies;
    });
    EXPECT_TRUE(loop.runUntil([&] { return reply.has_value(); }, 20s));
    // The first reply does not end the check. Work still under way gets time to finish and the
    // loop is run once more, so that a late second reply is counted below.
    settle();
    loop.runReady();
    EXPECT_EQ(replies, 1);
    return reply.value_or(BridgeReply{});
  }
  Value value(const std::shared_ptr<Engine>& engine, const Value& body) {
    BridgeReply r = post(engine, body);
    // The text after << is evaluated only when the expectation fails, which is when there is an
    // error to dereference.
    EXPECT_FALSE(r.error) << *r.error;
    // A reply with neither value nor error becomes this text, which differs from the null that
    // many methods answer, so the two are not confused.
    return r.value.value_or(Value("(no value)"));
  }
  std::string error(const std::shared_ptr<Engine>& engine, const Value& body) {
    // A success becomes this text, so a test that expects a refusal fails with a plain mismatch.
    return post(engine, body).error.value_or("(no error)");
  }

  // Shared by the dispatchers that post() makes, so the calls of several messages gather in one
  // list.
  std::shared_ptr<RecordedAppearance> appearance = std::make_shared<RecordedAppearance>();
};

TEST_F(BridgeDispatcherTest, MalformedMessagesAreRefusedAtOnce) {
  auto engine = make();
  auto dispatcher = std::make_shared<BridgeDispatcher>(engine, appearance);
  // All six bodies parse as JSON, so it is their shape that is refused: not an object, no method,
  // or a method that is not text.
  for (const char* body : {R"("state")", R"({"args":{}})", R"({"method":5})", "[]", "null", R"({"method":null})"}) {
    std::optional<BridgeReply> reply;
    dispatcher->dispatch(parseJson(body).value(), [&](BridgeReply r) { reply = r; });
    ASSERT_TRUE(reply) << body << ": the reply must come before dispatch returns";
    EXPECT_EQ(reply->error, "bad message") << body;
  }
  // A well-formed message with an unknown name gets another error than a malformed one. Names are
  // matched with their case: "state" is answered, "State" is not.
  EXPECT_EQ(error(engine, Value{{"method", "State"}}), "unknown method");
  EXPECT_EQ(error(engine, Value{{"method", "account.delete"}}), "unknown method");
}

// Nesting deeper than any JSON Lumisafe reads is refused before anything copies it.
TEST_F(BridgeDispatcherTest, ArgumentsNestedTooDeepAreABadMessage) {
  auto engine = make();
  Value deep = Value::array();
  // Built from the inside out: 99,999 rounds around the first empty array make 100,000 levels.
  // Moving hands the nest over at each round instead of asking for a copy of all of it.
  for (int level = 1; level < 100000; ++level) deep = Value::array({std::move(deep)});
  // The settings test sends this method and key with success, which leaves the nested value as the
  // reason for the refusal.
  Value body = {{"method", "set"}, {"args", {{"key", "theme"}}}};
  body["args"]["value"] = std::move(deep);
  EXPECT_EQ(error(engine, body), "bad message");

  // The other side of the limit: these arrays and the args object around them are kMaxJsonDepth
  // containers deep together, and are still accepted. With a limit of 4 that would be three arrays
  // inside args.
  Value deepest = *parseJson(std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']'));
  EXPECT_EQ(value(engine, Value{{"method", "theme"}, {"args", {{"deep", std::move(deepest)}}}}), nullptr);
}

// A hub answer nested a million deep reaches the page as an empty answer, and nothing on the way recurses
// through it.
TEST_F(BridgeDispatcherTest, HubProxyAnswerNestedTooDeepIsEmpty) {
  // The brackets match, so only the depth speaks against this answer. Its status, 200, still
  // reaches the page unchanged.
  hub.reply("GET", "/v1/me", {200, std::string(1000000, '[') + std::string(1000000, ']')});
  auto engine = signedIn();
  EXPECT_EQ(value(engine, parseJson(R"({"method":"hub.request","args":{"method":"GET","path":"/v1/me"}})").value()),
            (Value{{"status", 200}, {"json", Value::object()}}));
}

TEST_F(BridgeDispatcherTest, AccountMethodsReadTheirArgumentsWithoutFailing) {
  hub.reply("POST", "/v1/auth/login", {401, "{}"});
  hub.reply("POST", "/v1/auth/register", {201, R"({"token":"T","email":"e@x"})"});
  auto engine = make();
  // With an array in place of the args object the login is read as empty and still sent; the hub's
  // 401 comes back as text for the page.
  EXPECT_EQ(error(engine, parseJson(R"({"method":"account.login","args":[]})").value()), "Неверный логин или пароль");
  const Value login = parseJson(hub.requests().back().body).value();
  EXPECT_EQ(login["login"], "");
  // " A " reaches the hub trimmed and in lower case, as "a". The number given as password does not
  // stop the call, and the missing invite is sent as an empty string.
  EXPECT_EQ(value(engine, parseJson(R"({"method":"account.register","args":{"login":" A ","password":7}})").value()),
            nullptr);
  const Value registration = parseJson(hub.requests().back().body).value();
  EXPECT_EQ(registration["login"], "a");
  EXPECT_EQ(registration["invite"], "");
  // The account shown is the email from the hub's answer, not the login that was typed.
  EXPECT_EQ(value(engine, Value{{"method", "state"}})["account"], "e@x");
  EXPECT_EQ(value(engine, Value{{"method", "account.logout"}}), nullptr);
  EXPECT_FALSE(engine->hub());
}

TEST_F(BridgeDispatcherTest, HubProxy) {
  hub.reply("GET", "/v1/me", {200, R"({"email":"e@x","photos":3})"});
  hub.reply("GET", "/v1/photos?limit=2", {401, R"({"error":"expired"})"});
  {
    // The inner scope lets go of the signed-out engine before another is made on the same fixture.
    auto signedOut = make();
    // Without an account the page still gets a status and a json, in the same form as a hub
    // answer, but no request goes out.
    EXPECT_EQ(value(signedOut, parseJson(R"({"method":"hub.request","args":{"method":"GET","path":"/v1/me"}})").value()),
              parseJson(R"({"status":401,"json":{"error":"Нужно войти"}})").value());
    EXPECT_TRUE(hub.requests().empty());
  }
  auto engine = signedIn();
  EXPECT_EQ(value(engine, parseJson(R"({"method":"hub.request","args":{"method":"GET","path":"/v1/me"}})").value()),
            parseJson(R"({"status":200,"json":{"email":"e@x","photos":3}})").value());
  // This path is refused with a 400 on this side even though the user is signed in; the count
  // below shows that it never reached the hub.
  EXPECT_EQ(value(engine, parseJson(R"({"method":"hub.request","args":{"method":"POST","path":"/v1/auth/login"}})")
                              .value()),
            parseJson(R"({"status":400,"json":{"error":"not allowed"}})").value());
  EXPECT_EQ(hub.requests().size(), 1u);
  // Checked before the 401 that follows, so that the end of the session can be put down to that
  // answer and not to the refused path.
  ASSERT_TRUE(engine->hub());
  EXPECT_EQ(value(engine, parseJson(R"({"method":"hub.request","args":{"method":"GET","path":"/v1/photos?limit=2"}})")
                              .value()),
            parseJson(R"({"status":401,"json":{"error":"expired"}})").value());
  EXPECT_FALSE(engine->hub()) << "a 401 from the hub signs the user out";
}

TEST_F(BridgeDispatcherTest, SettingsAndTheme) {
  // Settings are taken and kept even when access to the library is denied.
  authorization->access = LibraryAccess::denied;
  auto engine = make();
  value(engine, parseJson(R"({"method":"set","args":{"key":"theme","value":"dark"}})").value());
  // A key that is not text, and after it a message without a value, are answered without an error
  // and change nothing: the theme stays dark.
  value(engine, parseJson(R"({"method":"set","args":{"key":7,"value":"light"}})").value());
  value(engine, parseJson(R"({"method":"set","args":{"key":"theme"}})").value());
  EXPECT_EQ(engine->snapshot()["settings"]["theme"], "dark");
  // An explicit null is not the same as a missing value: it puts the theme back to "system".
  value(engine, parseJson(R"({"method":"set","args":{"key":"theme","value":null}})").value());
  EXPECT_EQ(engine->snapshot()["settings"]["theme"], "system");
  value(engine, parseJson(R"({"method":"backup.set","args":{"key":"enabled","value":false}})").value());
  EXPECT_EQ(engine->snapshot()["backup"]["enabled"], false);

  // Only a real false turns dark off. An absent "dark" and the text "no" both count as true, so
  // the four messages record false, true, true, true.
  for (const char* args : {R"({"dark":false})", R"({})", R"({"dark":"no"})", R"({"dark":true})"})
    value(engine, Value{{"method", "theme"}, {"args", parseJson(args).value()}});
  EXPECT_EQ(appearance->calls, (std::vector<bool>{false, true, true, true}));
}

TEST_F(BridgeDispatcherTest, PermissionRequestRepliesBeforeTheAnswerThenStartsABackup) {
  authorization->access = LibraryAccess::notDetermined;
  library->add("A/L0/001", MediaType::image, std::nullopt, std::nullopt);
  // Answering that the upload already exists lets the one photo count as backed up, which is what
  // fills known() below.
  hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.ends_with("/upload")) return Reply{200, R"({"exists":true,"offset":0})"};
    return Reply{200, "{}"};
  });
  auto engine = signedIn();
  auto dispatcher = std::make_shared<BridgeDispatcher>(engine, appearance);
  // post() is no use here: it returns only after the reply and the work behind it, while this test
  // has to look at the engine at the moment of the reply.
  std::optional<BridgeReply> reply;
  dispatcher->dispatch(Value{{"method", "perm.request"}}, [&](BridgeReply r) {
    reply = r;
    EXPECT_TRUE(engine->sync().known().empty()) << "the reply does not wait for the answer";
  });
  ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }, 5s));
  EXPECT_EQ(reply->value, Value(nullptr));
  // The result of this wait is not checked, as the size below does that: after a timeout it would
  // be 0 and not 1.
  loop.runUntil([&] { return !engine->sync().known().empty(); }, 10s);
  EXPECT_EQ(engine->sync().known().size(), 1u);
  EXPECT_EQ(engine->snapshot()["permission"], "granted");
}

// The hub typed into the page: refusals are the page's text; once taken, the snapshot says the hub is ready.
TEST_F(BridgeDispatcherTest, HubSetChecksWritesAndTakesTheHub) {
  // A hub.json in the resources decides over the user's, as the end of this test shows, so it has
  // to be gone before the engine is made.
  std::filesystem::remove(box / "resources" / "hub.json");
  auto engine = make();
  const auto set = [](const std::string& url, const std::string& fingerprint) {
    return Value{{"method", "hub.set"}, {"args", {{"url", url}, {"fingerprint", fingerprint}}}};
  };
  // Each message breaks one rule: http in place of https, no args at all, and a fingerprint of 4
  // digits where 64 are wanted. The snapshot after them shows that no hub was taken.
  EXPECT_EQ(error(engine, set("http://photos.example.org", "")), "Адрес сервера должен начинаться с https://");
  EXPECT_EQ(error(engine, Value{{"method", "hub.set"}}), "Введите адрес сервера");
  EXPECT_EQ(error(engine, set(hub.url(), "12:34")), "Отпечаток сертификата состоит из 64 шестнадцатеричных цифр");
  EXPECT_EQ(engine->snapshot()["hubReady"], false);

  // The hub is reached before anything is kept: a wrong pin is answered with the hub's own fingerprint.
  const std::string pin = testCertificates().selfSigned.leafFingerprint;
  // Only the last digit changes, to "b" if it was "a" and to "a" otherwise. The pin keeps its
  // valid form, so it gets past the check of the digits and fails on the certificate itself.
  std::string typo = pin;
  typo.back() = typo.back() == 'a' ? 'b' : 'a';
  std::string gone;
  {
    // This hub lives only for the block: its address is well-formed, but the hub behind it is gone
    // when the address is used.
    TestHub closed;
    gone = closed.url();
  }
  EXPECT_EQ(error(engine, set(hub.url(), typo)), "Отпечаток не совпадает с сертификатом сервера: " + pin);
  EXPECT_EQ(error(engine, set(gone, pin)), "Нет связи с сервером");
  EXPECT_EQ(engine->snapshot()["hubReady"], false);
  EXPECT_FALSE(std::filesystem::exists(box / "config" / "lumisafe.test" / "hub.json"));

  EXPECT_EQ(value(engine, set(hub.url(), testCertificates().selfSigned.leafFingerprint)), Value(nullptr));
  EXPECT_EQ(engine->snapshot()["hubReady"], true);
  EXPECT_EQ(engine->snapshot()["hub"], (Value{{"url", hub.url()}, {"fingerprint", pin}}));
  loop.advance(100ms);
  // At least one notice is asked for, not an exact number, so several changes in a row may be
  // announced together or apart.
  EXPECT_GE(changes, 1);

  // Signed in, the same hub again keeps the session; another one ends it there and here.
  hub.reply("POST", "/v1/auth/login", {200, R"({"token":"T-1","email":"ivan@example.org"})"});
  hub.reply("POST", "/v1/logout", {200, "{}"});
  // signIn() returns the error, so nullopt means success. Without a session here the checks after
  // it would prove nothing.
  ASSERT_EQ(signIn(*engine), std::nullopt);
  EXPECT_EQ(value(engine, set(hub.url(), pin)), Value(nullptr));
  EXPECT_EQ(engine->account(), "ivan@example.org");
  // The second hub has another certificate, so it needs its own pin to be accepted.
  TestHub other(testCertificates().otherSelfSigned);
  EXPECT_EQ(value(engine, set(other.url(), testCertificates().otherSelfSigned.leafFingerprint)), Value(nullptr));
  EXPECT_EQ(engine->snapshot()["hub"]["url"], other.url());
  // The session belonged to the old hub, so the account, the engine's hub and the token in the
  // keychain all go with the change.
  EXPECT_EQ(engine->account(), std::nullopt);
  EXPECT_FALSE(engine->hub());
  EXPECT_FALSE(keychain->read("token"));
  // The logout at the old hub may still be on its way when the reply comes, so the work is left to
  // finish before the requests are read.
  settle();
  // Held in a local so that begin and end below belong to the same list.
  const auto requests = hub.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& r) {
    return r.target == "/v1/logout" && r.header("Authorization") == "Bearer T-1";
  }));
  // The token of the old hub must not travel to the new one, so no request there may carry an
  // Authorization header.
  for (const RecordedRequest& r : other.requests()) EXPECT_FALSE(r.has("Authorization")) << r.target;

  // A hub.json the build carries decides over the user's: the page is told rather than left waiting.
  writeFile(box / "resources" / "hub.json", R"({"url":"https://bundled.example.org","fingerprint":""})");
  // A new engine is needed because the file was written after the first one was made. Address and
  // pin are in valid form, so the refusal is due to the bundled file.
  EXPECT_EQ(error(make(), set(hub.url(), "")), "Сервер задан в настройках этой сборки, и они важнее");
}

// Asked again after consent, with the folders chosen then; the answer is in the next snapshot.
TEST_F(BridgeDispatcherTest, FoldersChangeAsksAgainAndTheSnapshotFollows) {
  // Answers within ask() itself, with the one folder in pick, and keeps the folders it was shown.
  // pick must be set before the page asks for a change.
  struct Prompt final : ConsentPrompt {
    std::vector<std::vector<std::filesystem::path>> shown;
    std::filesystem::path pick;
    void ask(const std::vector<std::filesystem::path>& roots, std::function<void(ConsentAnswer)> answer) override {
      shown.push_back(roots);
      answer(ConsentAnswer{true, {pick}});
    }
  };
  std::filesystem::create_directories(box / "Pictures");
  std::filesystem::create_directories(box / "Камера");
  auto consent = std::make_shared<FolderConsent>(box / "support" / "library.json",
                                                 std::vector<std::filesystem::path>{box / "Pictures"});
  // Consent with an empty list of folders leaves the ones given to the constructor in force, which
  // is why the first snapshot shows Pictures.
  consent->record(ConsentAnswer{true, {}});
  auto prompt = std::make_shared<Prompt>();
  prompt->pick = box / "Камера";
  EngineSetup s = setup();
  // The engine gets the consent object made above, so it starts from the answer recorded there.
  s.library = [this, consent](const std::filesystem::path&) { return LibraryParts{library, consent}; };
  s.consentPrompt = prompt;
  auto engine = Engine::create(std::move(s));
  EXPECT_EQ(engine->snapshot()["folders"], (Value{(box / "Pictures").string()}));

  EXPECT_EQ(value(engine, Value{{"method", "folders.change"}}), Value(nullptr));
  // Whatever the change left on the loop is run before the snapshot is read.
  loop.runReady();
  // Asked exactly once, with the folders in force until then. The new pick replaces Pictures and
  // is not added to it.
  EXPECT_EQ(prompt->shown, (std::vector<std::vector<std::filesystem::path>>{{box / "Pictures"}}));
  EXPECT_EQ(engine->snapshot()["folders"], (Value{(box / "Камера").string()}));
  EXPECT_EQ(engine->snapshot()["permission"], "granted");
}

TEST_F(BridgeDispatcherTest, LocalMethods) {
  library->add("A/L0/001", MediaType::video, std::nullopt, std::nullopt);
  auto engine = make();
  const Value list = value(engine, Value{{"method", "local.list"}});
  ASSERT_EQ(list.size(), 1u);
  // The page's id has "~" where the library's has "/", so it fits into one segment of a picture
  // address such as /lthumb/A~L0~001.
  EXPECT_EQ(list[0]["lid"], "A~L0~001");
  EXPECT_EQ(value(engine, parseJson(R"({"method":"local.open","args":{"lid":"A~L0~001"}})").value()), nullptr);
  EXPECT_EQ(opened.size(), 1u);
  // Saving a photo needs an account, while the two local methods above work signed out.
  EXPECT_EQ(error(engine, parseJson(R"({"method":"photo.save","args":{"sha":"x"}})").value()), "Нужно войти");
}

TEST_F(BridgeDispatcherTest, TheLocalListComesAsTextThatReadsAsItsValue) {
  library->add("A/L0/001", MediaType::video, std::nullopt, std::nullopt);
  // One item without dates and one with both, so the text covers either kind.
  library->add("B/L0/001", MediaType::image, Date(std::chrono::seconds(5)), Date(std::chrono::seconds(5)));
  auto engine = make();
  const BridgeReply reply = post(engine, Value{{"method", "local.list"}});
  ASSERT_TRUE(reply.value);
  ASSERT_TRUE(reply.value.json());
  // Compared as text, so even a different order of keys or spacing would show.
  EXPECT_EQ(*reply.value.json(), engine->localListJson());

  // Other replies are values.
  const BridgeReply state = post(engine, Value{{"method", "state"}});
  EXPECT_FALSE(state.value.json());
  EXPECT_EQ((*state.value)["permission"], "granted");
}

TEST_F(BridgeDispatcherTest, RepliesComeAsMethodsFinishNotAsPosted) {
  library->add("A/L0/001", MediaType::image, std::nullopt, std::nullopt);
  // The delay holds back the list, which is posted first, so that the state can overtake it.
  library->fetchDelay = 300ms;
  auto engine = make();
  auto dispatcher = std::make_shared<BridgeDispatcher>(engine, appearance);
  std::vector<std::string> order;
  dispatcher->dispatch(Value{{"method", "local.list"}}, [&](BridgeReply) { order.push_back("local.list"); });
  dispatcher->dispatch(Value{{"method", "state"}}, [&](BridgeReply) { order.push_back("state"); });
  ASSERT_TRUE(loop.runUntil([&] { return order.size() == 2; }, 10s));
  EXPECT_EQ(order, (std::vector<std::string>{"state", "local.list"}));
}

}  // namespace
}  // namespace lumisafe::testing

namespace lumisafe::testing {
namespace {

// "restore.start" takes its folder from the window's chooser alone, never from the message; without a
// chooser, or when the user picks none, it says so and starts nothing.
TEST_F(BridgeDispatcherTest, RestoreStartsOnlyIntoTheChosenFolder) {
  // A hub without photos lets a restore finish with no error and nothing to fetch, leaving its
  // folder as the thing to check.
  hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.starts_with("/v1/photos?limit=")) return Reply{200, R"({"items":[]})"};
    return Reply{200, "{}"};
  });
  const std::string chosen = (box / "выбранная").string();
  struct Case {
    const char* name;
    bool signedIn;
    Value args;
    std::optional<std::optional<std::string>> chooser;  // none: no chooser; inside it, what the user picks
    std::optional<std::string> error;
    std::string folder;  // where the restore went
  } cases[] = {
      {"signed out", false, Value{{"folder", (box / "x").string()}}, std::nullopt, "Нужно войти", ""},
      {"no folder, no chooser", true, Value::object(), std::nullopt, "Не выбрана папка", ""},
      {"the user picks none", true, Value::object(), std::optional<std::string>(), "Не выбрана папка", ""},
      {"the user picks one", true, Value::object(), std::optional<std::string>(chosen), std::nullopt, chosen},
      {"named by the page, no chooser", true, Value{{"folder", (box / "named").string()}}, std::nullopt,
       "Не выбрана папка", ""},
      {"named by the page, the user picks none", true, Value{{"folder", (box / "named").string()}},
       std::optional<std::string>(), "Не выбрана папка", ""},
      {"named by the page, the user picks one", true, Value{{"folder", (box / "named").string()}},
       std::optional<std::string>(chosen), std::nullopt, chosen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own engine, so the folder of one restore does not show in the snapshot of
    // the next.
    auto engine = c.signedIn ? signedIn() : make();
    auto dispatcher = std::make_shared<BridgeDispatcher>(engine, appearance);
    int asked = 0;
    // Cases with an empty outer optional leave the chooser unset, which is refused on its own,
    // with asked still 0.
    if (c.chooser)
      dispatcher->setFolderChooser([&](auto answer) {
        ++asked;
        // The first star opens the optional that says there is a chooser, the second the one that
        // holds the pick. An empty pick is passed on as no folder and gets the same text as a
        // missing chooser.
        answer(*c.chooser ? std::optional<std::filesystem::path>(**c.chooser) : std::nullopt);
      });
    std::optional<BridgeReply> reply;
    dispatcher->dispatch(Value{{"method", "restore.start"}, {"args", c.args}},
                         [&](BridgeReply r) { reply = r; });
    ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }, 5s));
    EXPECT_EQ(reply->error, c.error);
    EXPECT_EQ(asked, c.chooser ? 1 : 0);
    // A restore that did start must finish before its folder and error are read; after a refusal
    // none is running.
    loop.runUntil([&] { return pool.idle() && !engine->restore().state().running; }, 10s);
    EXPECT_EQ(engine->snapshot()["restore"]["folder"], c.folder);
    EXPECT_EQ(engine->snapshot()["restore"]["error"], "");
    // Stopping when no restore is running is no error: the reply is a plain null.
    EXPECT_EQ(value(engine, Value{{"method", "restore.stop"}}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(box / "named")) << "the page's folder is never written";
  }
}

}  // namespace
}  // namespace lumisafe::testing

namespace lumisafe::testing {
namespace {

// "restore.open" shows the folder the restore used and nothing else: before any restore, or once that folder
// is gone, it says so and opens nothing; any path the page sends along is ignored.
TEST_F(BridgeDispatcherTest, RestoreOpenShowsOnlyTheRestoresOwnFolder) {
  hub.handle([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.starts_with("/v1/photos?limit=")) return Reply{200, R"({"items":[]})"};
    return Reply{200, "{}"};
  });
  auto engine = signedIn();
  const Value elsewhere = {{"method", "restore.open"}, {"args", {{"folder", (box / "elsewhere").string()}}}};
  // The folder the page names does exist, so the refusal is not due to its absence but to there
  // having been no restore.
  std::filesystem::create_directories(box / "elsewhere");
  EXPECT_EQ(error(engine, elsewhere), "Папка не найдена");
  EXPECT_TRUE(opened.empty());

  const std::filesystem::path target = box / "Восстановленные";
  // Started on the engine itself, past the bridge and its chooser. The test does not create the
  // target: the restore does, even with no photos to put in it.
  engine->startRestore(target);
  ASSERT_TRUE(loop.runUntil([&] { return pool.idle() && !engine->restore().state().running; }, 10s));
  // The same message that was refused above now succeeds, and opens the restore's folder instead
  // of the one it names.
  EXPECT_EQ(value(engine, elsewhere), nullptr);
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{target});

  std::filesystem::remove_all(target);
  EXPECT_EQ(error(engine, Value{{"method", "restore.open"}}), "Папка не найдена");
  // Still the one opening from before, so the refused call opened nothing.
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace lumisafe::testing
