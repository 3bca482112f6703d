#include "common/json.hpp"
#include "hub/crypto.hpp"
#include "hub/hub_client.hpp"
#include "hub_program.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace lumisafe::testing {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Served {
  std::string errors;
  std::vector<std::string> secrets;  // what must never reach the log
  std::string account;               // the account's number, as `accounts` shows it
};

// Serves a fresh hub, registers with an invitation, signs in, makes signed-in requests (one with secrets in
// its path and query, where a careless client might put them) and stops; returns what went to stderr.
Served serveAndUse(const std::vector<std::string>& serveOptions) {
  Sandbox sandbox;
  const std::string dir = (sandbox / "hub").string();
  runHub({"init", dir, "--port", "0"});
  const std::string code = firstMatch(runHub({"invite", dir}), "Код приглашения: ([0-9A-Z-]{19})");
  std::vector<std::string> args = {"serve", dir};
  args.insert(args.end(), serveOptions.begin(), serveOptions.end());
  HubProgram serve(args);
  EXPECT_TRUE(serve.readUntil("Готов")) << serve.text();
  const Value client = parseJson(readFile(sandbox / "hub" / "hub.json")).value();
  const std::string url = client["url"], pin = client["fingerprint"];

  const std::string login = "mila@example.org", password = "Пароль-из-лога";
  HubClient hub(url, pin);
  const std::string first = hub.registerAccount(login, password, code, "pc").token;
  const std::string token = hub.login(login, password, "laptop").token;
  HubClient signedIn(url, pin, token);
  EXPECT_EQ(signedIn.data("GET", "/v1/me").status, 200);
  EXPECT_EQ(signedIn.data("GET", "/v1/photos?token=" + token + "&invite=" + code).status, 200);
  EXPECT_EQ(signedIn.data("GET", "/v1/" + token + "/" + code).status, 404);
  // A token has the shape of a content hash: the path of this request names no photo but holds the secret.
  EXPECT_EQ(signedIn.data("GET", "/v1/photos/" + token + "/thumb").status, 404);
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.finish(), 0) << serve.text();

  std::string code16 = code;
  std::erase(code16, '-');
  const std::string account =
      firstMatch(runHub({"accounts", dir}), "\nmila@example\\.org\t[^\n]*\t([0-9]+)\n");
  return {serve.errors(), {first, token, Crypto::authKey(login, password), password, code, code16}, account};
}

TEST(HubRequestLog, OneLinePerRequestWithoutSecrets) {
  const Served served = serveAndUse({});
  ASSERT_FALSE(served.account.empty());
  const std::regex shape(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ([0-9]+|-) ([A-Z]+) (\\S+) "
      "([0-9]{3}) "
      "([0-9]+) ([0-9]+)ms");
  std::vector<std::string> requests;
  for (const std::string& line : linesOf(served.errors)) {
    if (line.rfind("Отпечаток сертификата: ", 0) == 0) continue;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, shape)) << line;
    requests.push_back(parts[1].str() + " " + parts[2].str() + " " + parts[3].str() + " " + parts[4].str());
    EXPECT_NE(parts[5].str(), "0") << line;  // every answer here has a body
    for (const std::string& secret : served.secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Lines come in the order requests end, which differs between connections.
  std::sort(requests.begin(), requests.end());
  const std::string& id = served.account;
  std::vector<std::string> expected = {
      id + " POST /v1/auth/register 201",
      id + " POST /v1/auth/login 200",
      id + " GET /v1/me 200",
      id + " GET /v1/photos 200",
      "- GET - 404",
      id + " GET /v1/photos/{sha}/thumb 404",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requests, expected);
}

TEST(HubRequestLog, QuietServesWithoutIt) {
  const Served served = serveAndUse({"--quiet"});
  const std::vector<std::string> lines = linesOf(served.errors);
  ASSERT_EQ(lines.size(), 1u) << served.errors;
  EXPECT_EQ(lines[0].rfind("Отпечаток сертификата: ", 0), 0u);
}

}  // namespace
}  // namespace lumisafe::testing
