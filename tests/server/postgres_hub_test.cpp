// What hubs sharing one PostgreSQL database and one data folder need: uploads and counters that any of
// them can carry on, a connection that drops and comes back, a database that stops, and the move of a
// SQLite hub's records into PostgreSQL.
#include "common/json.hpp"
#include "hub_program.hpp"
#include "postgres_environment.hpp"
#include "running_hub.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

std::string databaseOf(const std::string& url) {
  return url.substr(std::string("postgresql:///").size(), url.find('?') - std::string("postgresql:///").size());
}

std::function<void(server::HubOptions&)> sharing(const std::string& url, const std::filesystem::path& folder = {}) {
  return [url, folder](server::HubOptions& options) {
    options.storage.url = url;
    if (!folder.empty()) options.folder = folder;
  };
}

TEST(PostgresHubs, AnUploadBegunOnOneHubIsFinishedOnAnother) {
  const std::string url = freshDatabaseUrl();
  RunningHub a(sharing(url));
  RunningHub b(sharing(url, a.folder()));
  const std::string token = a.signUp("ann@example.org");
  const std::string bytes = sampleBytes(3 * 100'000, 7);
  const std::string sha = sha256Of(bytes);
  auto chunk = [&](const RunningHub& hub, std::size_t part) {
    Chunk piece{std::to_string(bytes.size()), std::to_string(part * 100'000), bytes.substr(part * 100'000, 100'000)};
    return sendChunk(*hub.client(token), sha, piece).status;
  };
  // Hub A saw the first chunk only, so its running hash must not stand for the file at completion.
  EXPECT_EQ(chunk(a, 0), 200);
  EXPECT_EQ(chunk(b, 1), 200);
  EXPECT_EQ(b.client(token)->call("GET", "/v1/photos/" + sha + "/upload", std::nullopt)["offset"], 200'000);
  EXPECT_EQ(chunk(a, 2), 201);
  EXPECT_EQ(b.client(token)->data("GET", "/v1/photos/" + sha).bytes, bytes);
  EXPECT_EQ(a.client(token)->call("GET", "/v1/photos", std::nullopt)["items"].size(), 1u);

  // A file whose bytes do not match its hash is refused even when the hub finishing it saw none of them.
  std::string forged = sampleBytes(200'000, 8);
  const std::string claimed = sha256Of(sampleBytes(200'000, 9));
  Chunk one{"200000", "0", forged.substr(0, 100'000)};
  Chunk two{"200000", "100000", forged.substr(100'000)};
  EXPECT_EQ(sendChunk(*a.client(token), claimed, one).status, 200);
  EXPECT_EQ(sendChunk(*b.client(token), claimed, two).status, 422);
}

TEST(PostgresHubs, AHubNeverTrustsItsRunningHashOverBytesAnotherHubWrote) {
  const std::string url = freshDatabaseUrl();
  RunningHub a(sharing(url));
  RunningHub b(sharing(url, a.folder()));
  const std::string token = a.signUp("ann@example.org");
  const std::string genuine = sampleBytes(200'000, 11), forged = sampleBytes(100'000, 12);
  const std::string sha = sha256Of(genuine);
  auto send = [&](const RunningHub& hub, const std::string& total, const std::string& offset, const std::string& body) {
    return sendChunk(*hub.client(token), sha, Chunk{total, offset, body}).status;
  };
  // A hashes the genuine first half; B, told other totals, starts over twice and writes a forged first
  // half under the genuine total. A's running hash still stands at the same offset, but for other bytes.
  EXPECT_EQ(send(a, "200000", "0", genuine.substr(0, 100'000)), 200);
  EXPECT_EQ(send(b, "200001", "0", forged), 200);
  EXPECT_EQ(send(b, "200000", "0", forged), 200);
  EXPECT_EQ(send(a, "200000", "100000", genuine.substr(100'000)), 422);
  EXPECT_TRUE(a.filesUnder("objects").empty());
}

TEST(PostgresHubs, TheOperatorsCommandsWorkOnTheSharedDatabase) {
  const std::string url = freshDatabaseUrl();
  RunningHub hub(sharing(url));
  const std::string dir = hub.folder().string();
  const std::string code =
      firstMatch(runHub({"invite", dir, "--database", url}), "Код приглашения: ([0-9A-Z-]{19})");
  ASSERT_FALSE(code.empty());
  const std::string token = hub.client()->registerAccount("ann@example.org", "пароль", code, "x").token;
  ASSERT_EQ(uploadWhole(*hub.client(token), sampleBytes(3000, 5)), 201);
  EXPECT_NE(runHub({"accounts", dir, "--database", url}).find("ann@example.org"), std::string::npos);
  // The folder's own SQLite file knows nothing of it.
  EXPECT_EQ(runHub({"accounts", dir}).find("ann@example.org"), std::string::npos);
  runHub({"revoke-sessions", dir, "ann@example.org", "--database", url});
  EXPECT_EQ(hub.client(token)->data("GET", "/v1/me").status, 401);
  runHub({"delete-account", dir, "ann@example.org", "--database", url});
  EXPECT_TRUE(hub.filesUnder("objects").empty());
}

TEST(PostgresHubs, WrongKeysAreCountedByEveryHubTogether) {
  const std::string url = freshDatabaseUrl();
  auto limited = [url](server::HubOptions& options) {
    options.storage.url = url;
    options.failuresPerLogin = {3, 60000};
  };
  RunningHub a(limited), b(limited);
  a.signUp("ann@example.org");
  const std::string wrong =
      Value{{"login", "ann@example.org"}, {"password", std::string(64, 'b')}, {"device", "x"}}.dump();
  EXPECT_EQ(a.plain()->Post("/v1/auth/login", wrong, "application/json")->status, 401);
  EXPECT_EQ(b.plain()->Post("/v1/auth/login", wrong, "application/json")->status, 401);
  EXPECT_EQ(a.plain()->Post("/v1/auth/login", wrong, "application/json")->status, 401);
  EXPECT_EQ(b.plain()->Post("/v1/auth/login", wrong, "application/json")->status, 429);
}

TEST(PostgresHubs, AStatementOnADroppedConnectionIsRetriedOnce) {
  const std::string url = freshDatabaseUrl();
  RunningHub hub(sharing(url));
  const std::string token = hub.signUp("ann@example.org");
  ASSERT_EQ(uploadWhole(*hub.client(token), sampleBytes(5000, 1)), 201);
  // Every connection of the hub is ended by the server, as an administrator or a restart would.
  const std::string ended = sharedCluster().sql(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + databaseOf(url) +
      "' AND pid <> pg_backend_pid()");
  EXPECT_NE(ended, "0");
  EXPECT_EQ(hub.client(token)->call("GET", "/v1/me", std::nullopt)["photos"], 1);
  EXPECT_EQ(hub.client(token)->call("GET", "/v1/photos", std::nullopt)["items"].size(), 1u);
}

TEST(PostgresHubs, HealthAnswers503WhileTheDatabaseIsDown) {
  PostgresCluster own;
  own.start();
  RunningHub hub(sharing(own.url()));
  const std::string token = hub.signUp("ann@example.org");
  EXPECT_EQ(hub.plain()->Get("/v1/health")->status, 200);
  own.stop();
  const auto down = hub.plain()->Get("/v1/health");
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(parseJson(down->body).value_or(Value())["error"], "База данных недоступна");
  // A request that needs the database ends with a JSON error, not a half-made answer.
  const auto me = hub.client(token)->data("GET", "/v1/me");
  EXPECT_EQ(me.status, 500) << me.bytes;
  EXPECT_TRUE(parseJson(me.bytes).value_or(Value()).contains("error"));
  own.start();
  EXPECT_EQ(hub.plain()->Get("/v1/health")->status, 200);
  EXPECT_EQ(hub.client(token)->data("GET", "/v1/me").status, 200);
}

TEST(PostgresHubs, ASqliteHubMovedIntoPostgresServesTheSamePhotos) {
  RunningHub hub;
  const std::string token = hub.signUp("ann@example.org");
  const std::string bytes = sampleBytes(70'000, 3);
  ASSERT_EQ(uploadWhole(*hub.client(token), bytes), 201);
  ASSERT_EQ(uploadWhole(*hub.client(token), sampleBytes(1000, 4), 4096, "1600000000000"), 201);
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "thumb";
  ASSERT_EQ(hub.client(token)->data("PUT", "/v1/photos/" + sha256Of(bytes) + "/thumb", {}, jpeg).status, 200);
  const Value before = hub.client(token)->call("GET", "/v1/photos", std::nullopt);

  const std::string url = freshDatabaseUrl();
  hub.restart([&] {
    const std::string said = runHub({"migrate", hub.folder().string(), "--to", url});
    EXPECT_NE(said.find("учётных записей 1"), std::string::npos) << said;
    // Only into an empty database: a second run changes nothing.
    const std::string refused = runHub({"migrate", hub.folder().string(), "--to", url}, 1);
    EXPECT_NE(refused.find("уже есть учётные записи"), std::string::npos) << refused;
    std::filesystem::remove(hub.folder() / "hub.db");
  });
  // The restarted hub still reads SQLite; one on PostgreSQL over the same folder serves the moved records.
  RunningHub moved(sharing(url, hub.folder()));
  const auto client = moved.client(token);
  EXPECT_EQ(client->call("GET", "/v1/photos", std::nullopt), before);
  EXPECT_EQ(client->data("GET", "/v1/photos/" + sha256Of(bytes)).bytes, bytes);
  EXPECT_EQ(client->data("GET", "/v1/photos/" + sha256Of(bytes) + "/thumb").bytes, jpeg);
  // New accounts are numbered after the moved ones.
  EXPECT_NO_THROW(moved.signUp("bob@example.org"));
}

}  // namespace
}  // namespace lumisafe::testing
