/*
 * The hub program is run here as a separate process and judged by its output, its exit status and
 * the files it leaves. `runHub` carries one command through to its end, while `HubProgram` keeps a
 * `serve` running until a signal stops it. The steps share state only through a folder in the
 * test's own sandbox, so `init` has to come before the commands that need a hub. Many checks match
 * the program's Russian messages word for word, so rewording a message means changing them too.
 */
#include "common/json.hpp"
#include "hub/hub_client.hpp"
#include "hub_program.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace lumisafe::testing {
namespace {

TEST(HubCommand, InitInviteServeAndUsersWorkTogether) {
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  // Port 0 lets the system pick a free port when the hub starts, so the real one is known only
  // from what `serve` prints.
  const std::string init = runHub({"init", dir, "--port", "0", "--quota", "1G"});
  const std::string fingerprint = firstMatch(init, "Отпечаток сертификата: ([0-9a-f]{64})");
  ASSERT_FALSE(fingerprint.empty()) << init;
  const Value settings = parseJson(readFile(sandbox / "hub" / "settings.json")).value();
  EXPECT_EQ(settings["quota"], 1ull << 30);
  // Only the group's three bits are kept by the mask, and none may be set: mode 0600 passes, 0640
  // fails.
  EXPECT_EQ(std::filesystem::status(sandbox / "hub" / "tls" / "key.pem").permissions() &
                std::filesystem::perms::group_all,
            std::filesystem::perms::none);

  // The invitation is made before any hub is running, from the folder alone, and the registration
  // below uses it.
  const std::string code =
      firstMatch(runHub({"invite", dir, "--days", "2"}), "Код приглашения: ([0-9A-Z-]{19})");
  ASSERT_FALSE(code.empty());

  HubProgram serve({"serve", dir});
  // The address is read from the collected output, so the hub must have reported that it is ready
  // first.
  ASSERT_TRUE(serve.readUntil("Готов")) << serve.text();
  const std::string url = firstMatch(serve.text(), "слушает (https://127\\.0\\.0\\.1:[0-9]+)");
  ASSERT_FALSE(url.empty()) << serve.text();
  // The fingerprint of the certificate in use, one line on standard error.
  EXPECT_NE(serve.errors().find("Отпечаток сертификата: " + fingerprint + "\n"), std::string::npos)
      << serve.errors();
  // hub.json carries what the client needs, with the port chosen at this start.
  const Value client = parseJson(readFile(sandbox / "hub" / "hub.json")).value();
  // The whole object is compared, so an extra key in hub.json fails as well as a wrong value.
  EXPECT_EQ(client, (Value{{"url", url}, {"fingerprint", fingerprint}}));

  HubClient hub(url, fingerprint);
  const AccountTokens tokens = hub.registerAccount("mila@example.org", "пароль", code, "pc");
  EXPECT_EQ(tokens.email, "mila@example.org");
  HubClient signedIn(url, fingerprint, tokens.token);
  // The 1G given to `init` has to reach a newly registered account: 1 << 30 is 1073741824 bytes.
  EXPECT_EQ(signedIn.call("GET", "/v1/me", std::nullopt)["quota"], 1ull << 30);

  // This runs while `serve` is still up, so two processes use the same folder at once.
  const std::string users = runHub({"users", dir});
  EXPECT_NE(users.find("mila@example.org\t0\t0 Б\t1\t"), std::string::npos) << users;
  // The listing must not reveal a session's token.
  EXPECT_EQ(users.find(tokens.token), std::string::npos);

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.finish(), 0) << serve.text();
  // Status 0 is no HTTP status: the process has ended, so nobody answers.
  EXPECT_EQ(hub.data("GET", "/v1/me").status, 0);
}

TEST(HubCommand, RefusesWhatItCannotDo) {
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  runHub({"init", dir, "--port", "0"});
  HubProgram serve({"serve", dir});
  ASSERT_TRUE(serve.readUntil("Готов")) << serve.text();
  const std::string port = firstMatch(serve.text(), "https://127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty());

  // A second hub on the same port says so and stops.
  const std::string other = (sandbox / "other").string();
  runHub({"init", other});
  // The port on the command line is the one the first hub still holds, so this must run before
  // that hub is stopped.
  const std::string taken = runHub({"serve", other, "--port", port}, 1);
  EXPECT_NE(taken.find("порт " + port), std::string::npos) << taken;
  serve.signal(SIGINT);
  EXPECT_EQ(serve.finish(), 0);

  // The rest are expected to exit with 2 because the command line itself is wrong. The last one is
  // well formed but names files that do not exist, so it exits with 1, like the taken port above.
  runHub({"serve", dir, "--port", "http"}, 2);
  runHub({"init", dir, "--quota", "lots"}, 2);
  runHub({"invite", dir, "--days", "0"}, 2);
  runHub({"frobnicate", dir}, 2);
  runHub({"users", dir, "--all", "yes"}, 2);
  runHub({"users", dir, "extra"}, 2);
  runHub({"delete-photo", dir, "mila@example.org"}, 2);
  runHub({"serve", dir, "--port"}, 2);
  runHub({"init", dir, "--certificate", (sandbox / "missing.pem").string(), "--key",
          (sandbox / "k.pem").string()},
         1);
}

// Every command explains itself on --help or -h and does nothing else, even without a folder.
TEST(HubCommand, HelpAndVersion) {
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  for (const char* command : {"init", "serve", "invite", "invitations", "accounts", "users", "delete-account",
                              "revoke-sessions", "delete-photo"}) {
    for (const char* ask : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(command) + " " + ask);
      const std::string alone = runHub({command, ask});
      // `rfind` with position 0 looks only at the start, so this asks whether the output begins
      // with the usage line.
      EXPECT_EQ(alone.rfind(std::string("Использование: lumisafe-hub ") + command + " ", 0), 0u) << alone;
      // Help asked for last, after a folder and an option, must still win and print exactly the
      // same text.
      EXPECT_EQ(runHub({command, dir, "--port", "1", ask}), alone);
    }
  }
  // `migrate` has its own loop because its usage line and its options differ from the others.
  for (const char* ask : {"--help", "-h"}) {
    const std::string alone = runHub({"migrate", ask});
    EXPECT_EQ(alone.rfind("Использование: lumisafe-hub migrate DIR --to postgresql://", 0), 0u) << alone;
    EXPECT_EQ(runHub({"migrate", dir, "--to", "postgresql:///x", ask}), alone);
  }
  const std::string serve = runHub({"serve", "--help"});
  EXPECT_NE(serve.find("[--database postgresql://...] [--database-connections 8]"), std::string::npos) << serve;
  // `init` was among the commands given this folder together with a help flag, so its absence
  // shows that help stopped the work.
  EXPECT_FALSE(std::filesystem::exists(sandbox / "hub"));
  EXPECT_NE(runHub({"--help"}).find("delete-account DIR"), std::string::npos);
  EXPECT_NE(runHub({"--help"}).find("migrate DIR --to"), std::string::npos);
  EXPECT_EQ(firstMatch(runHub({"--version"}), "^lumisafe-hub ([0-9]+\\.[0-9]+\\.[0-9]+)\n$"),
            LUMISAFE_VERSION);
}

// A mistyped folder is not made into a new, empty hub that clients would then find without their photos.
TEST(HubCommand, EveryCommandButInitRefusesAFolderThatIsNotAHub) {
  Sandbox sandbox;
  writeFile(sandbox / "plain" / "notes.txt", "not a hub");
  // Sixty-four hexadecimal digits have the form of a SHA-256, so the folder is left as the reason
  // for refusal.
  const std::string sha(64, 'a');
  const std::vector<std::vector<std::string>> commands = {{"serve", "--port", "0"},
                                                          {"invite"},
                                                          {"invitations"},
                                                          {"accounts"},
                                                          {"users"},
                                                          {"delete-account", "mila@example.org"},
                                                          {"revoke-sessions", "mila@example.org"},
                                                          {"delete-photo", "mila@example.org", sha}};
  for (const char* folder : {"missing", "plain"}) {
    for (const auto& words : commands) {
      std::vector<std::string> args = {words[0], (sandbox / folder).string()};
      // The folder goes between the command and its other words: {"serve", "--port", "0"} becomes
      // `serve FOLDER --port 0`.
      args.insert(args.end(), words.begin() + 1, words.end());
      SCOPED_TRACE(words[0] + " " + folder);
      const std::string said = runHub(args, 1);
      EXPECT_NE(said.find("Не папка хаба: " + (sandbox / folder).string()), std::string::npos) << said;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox / "missing"));
  EXPECT_FALSE(std::filesystem::exists(sandbox / "plain" / "hub.db"));

  // The same folder, with its unrelated file still inside, becomes a hub through `init`, and
  // `accounts` then accepts it.
  runHub({"init", (sandbox / "plain").string(), "--port", "0"});
  EXPECT_TRUE(std::filesystem::exists(sandbox / "plain" / "hub.db"));
  runHub({"accounts", (sandbox / "plain").string()});
}

}  // namespace
}  // namespace lumisafe::testing
