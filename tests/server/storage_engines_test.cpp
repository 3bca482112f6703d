// The hub's routes on each storage engine (SQLite in the folder, PostgreSQL), and what only a shared
// PostgreSQL database brings: counters and uploads shared by hubs, the retry after a dropped connection,
// schema versions and the move of a SQLite hub into PostgreSQL.
#include "common/json.hpp"
#include "common/vault_error.hpp"
#include "engines.hpp"
#include "hub_program.hpp"
#include "postgres_environment.hpp"
#include "running_hub.hpp"
#include "server/sqlite_to_postgres.hpp"
#include "server/storage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace lumisafe::testing {
namespace {

// Begins like a JPEG but goes on as text, not picture data; the thumbnail upload below is still
// expected to succeed.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "миниатюра";

// Returns -1 when no HTTP answer arrives, so a failed connection shows up as a wrong status
// instead of a null dereference.
int healthOf(const RunningHub& hub, std::string* body = nullptr) {
  const auto answer = hub.plain()->Get("/v1/health");
  if (!answer) return -1;
  if (body) *body = answer->body;
  return answer->status;
}

// Creates the file if it does not exist, which the upgrade test relies on. A failed ASSERT here
// only returns from this function; the calling test goes on.
void runSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
}

// Every TEST_P of this fixture runs once for each value in `kEngines`, so a test body must hold
// for all of them and branch on `GetParam()` where they differ.
class HubOnEachEngine : public ::testing::TestWithParam<Engine> {};

TEST_P(HubOnEachEngine, AccountsUploadsListingThumbnailsAndRemoval) {
  RunningHub hub(onEngine(GetParam()));
  const std::string token = hub.signUp("Ann@Example.org", "пароль");
  // The login differs from the first only in letter case and the invitation is fresh, so the
  // refusal can only come from the login being taken.
  EXPECT_THROW(hub.client()->registerAccount("ann@example.org", "другой", hub.invite(), "x"), VaultError);
  const AccountTokens again = hub.client()->login("ANN@example.org", "пароль", "Телефон");
  EXPECT_NE(again.token, token);

  const std::string first = sampleBytes(300'000, 1), second = sampleBytes(1000, 2);
  // Three chunks at this size, so the upload passes through the partial state before it is stored;
  // -300 minutes is five hours west of UTC.
  ASSERT_EQ(uploadWhole(*hub.client(token), first, 128 * 1024, "1700000000000", "IMG_0001%2Ejpg", "-300"),
            201);
  // Sent with the second session's token but listed below through the first: photos belong to the
  // account, not to the session. Its time is five seconds later, which puts it on the first page.
  ASSERT_EQ(uploadWhole(*hub.client(again.token), second, 4096, "1700000005000"), 201);
  const auto client = hub.client(token);
  EXPECT_EQ(client->data("PUT", "/v1/photos/" + sha256Of(first) + "/thumb", {}, kJpeg).status, 200);
  EXPECT_EQ(client->data("GET", "/v1/photos/" + sha256Of(first) + "/thumb").bytes, kJpeg);
  EXPECT_EQ(client->data("PUT", "/v1/photos/" + std::string(64, 'a') + "/thumb", {}, kJpeg).status, 404);

  // Newest first, two pages of one.
  const Value page = client->call("GET", "/v1/photos?limit=1", std::nullopt);
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["sha"], sha256Of(second));
  // The zone it was taken in is listed when the client sent it, and left out when it did not.
  EXPECT_FALSE(page["items"][0].contains("takenOffset"));
  // The cursor from the first page leads to the older photo, and a null `next` there marks the end
  // of the listing.
  const Value next =
      client->call("GET", "/v1/photos?limit=1&cursor=" + page["next"].get<std::string>(), std::nullopt);
  EXPECT_EQ(next["items"][0]["sha"], sha256Of(first));
  EXPECT_EQ(next["items"][0]["takenOffset"], -300);
  EXPECT_EQ(next["items"][0]["taken"], 1700000000000);
  EXPECT_TRUE(next["next"].is_null());
  EXPECT_EQ(client->data("GET", "/v1/photos/" + sha256Of(first)).bytes, first);
  EXPECT_EQ(client->call("GET", "/v1/me", std::nullopt)["photos"], 2);

  EXPECT_EQ(client->data("DELETE", "/v1/photos/" + sha256Of(first)).status, 200);
  EXPECT_EQ(client->data("GET", "/v1/photos/" + sha256Of(first)).status, 404);
  // Only the second photo's content remains: deleting a photo must also remove its file from the
  // store.
  EXPECT_EQ(hub.filesUnder("objects").size(), 1u);
  EXPECT_EQ(client->data("POST", "/v1/logout").status, 200);
  EXPECT_EQ(client->data("GET", "/v1/me").status, 401);
  // Logging out ends just the session whose token was sent; the other login of the same account
  // stays valid.
  EXPECT_EQ(hub.client(again.token)->data("GET", "/v1/me").status, 200);
}

TEST_P(HubOnEachEngine, AnInvitationServesOneAccountAndWrongKeysAreCountedPerLogin) {
  // Two failures are allowed per 60,000 ms, so the third wrong key is held back. The test clock
  // does not move meanwhile, hence a full 60 seconds in Retry-After.
  RunningHub hub(onEngine(GetParam(), [](server::HubOptions& options) { options.failuresPerLogin = {2, 60000}; }));
  const std::string code = hub.invite();
  hub.client()->registerAccount("ann@example.org", "пароль", code, "x");
  // The login is new, so the 403 is owed to the invitation already being spent.
  EXPECT_EQ(hub.plain()
                ->Post("/v1/auth/register",
                       Value{{"login", "bob@example.org"}, {"password", std::string(64, 'a')}, {"invite", code}}.dump(),
                       "application/json")
                ->status,
            403);
  const std::string wrong =
      Value{{"login", "ann@example.org"}, {"password", std::string(64, 'b')}, {"device", "x"}}.dump();
  EXPECT_EQ(hub.plain()->Post("/v1/auth/login", wrong, "application/json")->status, 401);
  EXPECT_EQ(hub.plain()->Post("/v1/auth/login", wrong, "application/json")->status, 401);
  const auto held = hub.plain()->Post("/v1/auth/login", wrong, "application/json");
  EXPECT_EQ(held->status, 429);
  EXPECT_EQ(held->get_header_value("Retry-After"), "60");
}

TEST_P(HubOnEachEngine, HealthNeedsNoSignInAndFailsWithoutTheStoreFolder) {
  RunningHub hub(onEngine(GetParam()));
  std::string body;
  EXPECT_EQ(healthOf(hub, &body), 200);
  EXPECT_EQ(parseJson(body), (Value{{"ok", true}}));
  // Takes the folder away from a running hub, so health has to look at the disk on each request
  // rather than remember the state at start.
  std::filesystem::remove_all(hub.folder() / "objects");
  EXPECT_EQ(healthOf(hub, &body), 503);
  EXPECT_TRUE(parseJson(body).value_or(Value())["error"].is_string()) << body;
}

TEST_P(HubOnEachEngine, ADatabaseFromANewerHubIsRefused) {
  std::string url;
  Sandbox folder;
  if (GetParam() == Engine::Postgres) url = freshDatabaseUrl();
  runHub({"init", folder.path().string(), "--port", "0"});
  std::string problem;
  // The first open creates the schema and its version row. The returned storage is a temporary,
  // gone at the end of this statement, so no connection of it is open when the version is edited.
  ASSERT_NE(server::openStorage(folder.path(), {url, 2}, problem), nullptr) << problem;
  if (GetParam() == Engine::Postgres)
    sharedCluster().sql("UPDATE schema_version SET version = 99", url.substr(14, url.find('?') - 14));
  else
    runSql(folder / "hub.db", "UPDATE schema_version SET version = 99");
  EXPECT_EQ(server::openStorage(folder.path(), {url, 2}, problem), nullptr);
  EXPECT_NE(problem.find("более новой версией хаба (схема 99"), std::string::npos) << problem;

  // The operator's command says so too, and stops.
  std::vector<std::string> serve = {"serve", folder.path().string(), "--quiet"};
  if (!url.empty()) serve.insert(serve.end(), {"--database", url});
  HubProgram program(serve);
  EXPECT_EQ(program.finish(), 1);
  EXPECT_NE(program.errors().find("более новой версией хаба"), std::string::npos) << program.errors();
}

INSTANTIATE_TEST_SUITE_P(Engines, HubOnEachEngine, kEngines, engineName);

// Builds the old file by hand, with one account and one photo, then checks that opening it keeps
// those records and brings the schema up to date.
TEST(SqliteSchema, AHubFromBeforeTheVersionTableIsUpgradedInPlace) {
  Sandbox folder;
  // The first schema as it shipped: its version in PRAGMA user_version, no table for it.
  runSql(folder / "hub.db",
         "CREATE TABLE accounts(id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE, key_hash TEXT NOT NULL,"
         " created INTEGER NOT NULL);"
         "CREATE TABLE invitations(code_hash TEXT PRIMARY KEY, created INTEGER NOT NULL, expires INTEGER NOT NULL,"
         " used INTEGER, account INTEGER REFERENCES accounts(id) ON DELETE SET NULL);"
         "CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, account INTEGER NOT NULL REFERENCES accounts(id)"
         " ON DELETE CASCADE, device TEXT NOT NULL, created INTEGER NOT NULL);"
         "CREATE TABLE photos(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, sha TEXT NOT NULL,"
         " name TEXT NOT NULL, mime TEXT NOT NULL, taken INTEGER NOT NULL, size INTEGER NOT NULL,"
         " device TEXT NOT NULL, added INTEGER NOT NULL, PRIMARY KEY(account, sha));"
         "CREATE TABLE thumbs(account INTEGER NOT NULL, sha TEXT NOT NULL, jpeg BLOB NOT NULL,"
         " PRIMARY KEY(account, sha), FOREIGN KEY(account, sha) REFERENCES photos(account, sha) ON DELETE CASCADE);"
         "INSERT INTO accounts VALUES (7, 'old@example.org', 'hash', 1);"
         "INSERT INTO photos VALUES (7, '" + std::string(64, 'c') + "', 'a.jpg', 'image/jpeg', 5, 10, 'x', 6);"
         "PRAGMA user_version = 1;");
  std::string problem;
  const auto storage = server::openStorage(folder.path(), {}, problem);
  ASSERT_NE(storage, nullptr) << problem;
  const auto accounts = storage->accounts();
  ASSERT_EQ(accounts.size(), 1u);
  // The id must survive the upgrade, because the photo row refers to its account by that number.
  EXPECT_EQ(accounts[0].id, 7);
  EXPECT_EQ(accounts[0].photos, 1);
  ASSERT_TRUE(storage->photo(7, std::string(64, 'c')));
  EXPECT_FALSE(storage->photo(7, std::string(64, 'c'))->takenOffset) << "a photo from before zones has none";
  // A write after the upgrade shows that the old tables are usable, not merely readable.
  EXPECT_TRUE(storage->addInvitation("h", 1, 2));
  // Recorded as the current version: opening again changes nothing.
  ASSERT_NE(server::openStorage(folder.path(), {}, problem), nullptr) << problem;
  // Fails with an SQL error if the upgrade did not create `schema_version`.
  runSql(folder / "hub.db", "CREATE TABLE seen AS SELECT version FROM schema_version");
  sqlite3* raw = nullptr;
  sqlite3_open((folder / "hub.db").c_str(), &raw);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(raw, "SELECT count(*), max(version) FROM schema_version", -1, &statement, nullptr);
  // Declared after `db`, so it is destroyed first: `sqlite3_close` refuses to close a connection
  // that still has unfinalized statements.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalize(statement, sqlite3_finalize);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // One row, even after the second open: the version is replaced or left alone, never appended.
  EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
  // The current schema version; a new schema step has to raise this number too.
  EXPECT_EQ(sqlite3_column_int(statement, 1), 3);
}

}  // namespace
}  // namespace lumisafe::testing
