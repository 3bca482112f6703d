/*
 * Changes a hub's accounts, photos, sessions and invitations from a separate command process while
 * the hub keeps serving the same folder. Each test runs a command through runHub, which also
 * checks the exit status, then looks at the outcome from outside: HTTP answers, rows in hub.db and
 * files on disk. The tests expect exit status 1 when the named account, photo or invitation cannot
 * be acted on, and 2 when the arguments themselves are malformed.
 */
#include "common/vault_error.hpp"
#include "hub_program.hpp"
#include "running_hub.hpp"
#include "server/database.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "thumbnail";

// Two accounts on a running hub, the operator's commands run beside it as a separate process. Both hold
// one file of the same content, which the hub stores once.
class OperatorCommands : public ::testing::Test {
 protected:
  std::string dir() const { return hub.folder().string(); }
  // Does not look at the status: an error answer's body comes back as well and then fails the
  // comparison with the expected bytes.
  std::string original(const std::string& token, const std::string& sha) const {
    return hub.client(token)->data("GET", "/v1/photos/" + sha).bytes;
  }
  // Opens hub.db anew on each call, so it sees what the hub and the commands have committed by
  // then. -1 means the query gave no row, which no count can be.
  std::int64_t rows(const char* sql) const {
    const std::optional<server::Database> db = server::Database::open(hub.folder() / "hub.db");
    server::Statement query = db->prepare(sql);
    return query.step() ? query.integer(0) : -1;
  }
  std::vector<std::string> objects() const { return hub.filesUnder("objects"); }

  // Three uploads of two distinct contents leave two objects. Each account also gets one
  // thumbnail, ann on her own file and bob on the shared one, so later row counts tell whose was
  // removed. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ann = hub.signUp("ann@example.org");
    bob = hub.signUp("bob@example.org");
    ASSERT_EQ(uploadWhole(*hub.client(ann), shared), 201);
    ASSERT_EQ(uploadWhole(*hub.client(ann), own), 201);
    ASSERT_EQ(uploadWhole(*hub.client(bob), shared), 201);
    ASSERT_EQ(hub.client(ann)->data("PUT", "/v1/photos/" + ownSha + "/thumb", {}, kJpeg).status, 200);
    ASSERT_EQ(hub.client(bob)->data("PUT", "/v1/photos/" + sharedSha + "/thumb", {}, kJpeg).status, 200);
    ASSERT_EQ(objects().size(), 2u);
  }

  RunningHub hub;
  std::string ann, bob;
  const std::string shared = sampleBytes(1000, 1), own = sampleBytes(2000, 2);
  // Must stay below the contents: members are initialized in the order they are declared.
  const std::string sharedSha = sha256Of(shared), ownSha = sha256Of(own);
};

TEST_F(OperatorCommands, AccountsShowsWhatEachHolds) {
  const std::string list = runHub({"accounts", dir()});
  // Ann holds 1000 + 2000 = 3000 bytes, and 3000 / 1024 rounds to 2.9; bob's 1000 is under 1024
  // and stays in bytes. The leading newline ties the login to the start of a row.
  EXPECT_NE(list.find("\nann@example.org\t2\t2.9 КиБ\t1\t"), std::string::npos) << list;
  EXPECT_NE(list.find("\t3000\t"), std::string::npos) << list;
  EXPECT_NE(list.find("\nbob@example.org\t1\t1000 Б\t1\t"), std::string::npos) << list;
  EXPECT_EQ(runHub({"users", dir()}), list);
}

// The account goes with its sessions, rows, thumbnails and partial uploads; its files only where nobody
// else holds the same content.
TEST_F(OperatorCommands, DeleteAccountKeepsContentOthersHold) {
  const std::string partial = sampleBytes(3000, 3);
  // The first 1000 of 3000 bytes at offset 0, under the hash of the whole content: an upload that
  // stays unfinished.
  ASSERT_EQ(sendChunk(*hub.client(ann), sha256Of(partial), {"3000", "0", partial.substr(0, 1000)}).status,
            200);
  ASSERT_FALSE(hub.filesUnder("uploads").empty());

  // Logins are parameters, never SQL: a quote matches no account and removes nothing.
  for (const char* stranger : {"nobody@example.org", "x' OR '1'='1", "%", "ann@example.org' --"}) {
    const std::string said = runHub({"delete-account", dir(), stranger}, 1);
    EXPECT_NE(said.find(std::string("Нет учётной записи ") + stranger), std::string::npos) << said;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), 2);

  // The login was registered in lower case, so this also requires the command to ignore case.
  const std::string said = runHub({"delete-account", dir(), "Ann@Example.org"});
  // Two photos but one file: the shared content stays because bob holds it. The one session is the
  // one from signUp.
  EXPECT_NE(said.find("снимков 2, файлов удалено 1, сеансов завершено 1"), std::string::npos) << said;
  // The hub has not been restarted, so it must notice a session removed by another process.
  EXPECT_EQ(hub.client(ann)->data("GET", "/v1/me").status, 401);
  // An object lies in a folder named by the first two digits of its hash, under the full hash.
  EXPECT_EQ(objects(), std::vector<std::string>{sharedSha.substr(0, 2) + "/" + sharedSha});
  EXPECT_TRUE(hub.filesUnder("uploads").empty());
  EXPECT_EQ(rows("SELECT count(*) FROM photos"), 1);
  // Bob's thumbnail of the shared photo; ann's went with her account.
  EXPECT_EQ(rows("SELECT count(*) FROM thumbs"), 1);
  EXPECT_EQ(original(bob, sharedSha), shared);
  EXPECT_EQ(runHub({"accounts", dir()}).find("ann@"), std::string::npos);

  // The login is free again.
  EXPECT_FALSE(hub.signUp("ann@example.org").empty());
}

TEST_F(OperatorCommands, DeletePhotoRemovesTheFileWithItsLastHolder) {
  // Ann goes first while bob still holds the content, so only her entry may go and both objects
  // stay.
  const std::string said = runHub({"delete-photo", dir(), "ann@example.org", sharedSha});
  EXPECT_NE(said.find("файл остался"), std::string::npos) << said;
  EXPECT_EQ(hub.client(ann)->data("GET", "/v1/photos/" + sharedSha).status, 404);
  EXPECT_EQ(original(bob, sharedSha), shared);
  EXPECT_EQ(objects().size(), 2u);

  runHub({"delete-photo", dir(), "bob@example.org", sharedSha});
  EXPECT_EQ(hub.client(bob)->data("GET", "/v1/photos/" + sharedSha).status, 404);
  EXPECT_EQ(objects(), std::vector<std::string>{ownSha.substr(0, 2) + "/" + ownSha});
  EXPECT_EQ(rows("SELECT count(*) FROM thumbs"), 1);  // ann's thumbnail of her own file

  // Repeating the deletion finds no photo, though the account exists; the next check has an
  // existing photo but no such account.
  EXPECT_NE(runHub({"delete-photo", dir(), "bob@example.org", sharedSha}, 1).find("нет снимка"),
            std::string::npos);
  EXPECT_NE(runHub({"delete-photo", dir(), "nobody@example.org", ownSha}, 1).find("Нет учётной записи"),
            std::string::npos);
  // Neither argument is a hash in lower-case hex, so the status is 2 and not the 1 of a photo that
  // is not found. The second has the right length and fails on its case alone.
  runHub({"delete-photo", dir(), "ann@example.org", "' OR 1=1 --"}, 2);
  runHub({"delete-photo", dir(), "ann@example.org", std::string(64, 'A')}, 2);
  EXPECT_EQ(original(ann, ownSha), own);
}

TEST_F(OperatorCommands, RevokeSessionsSignsEveryDeviceOut) {
  const std::string laptop = hub.client()->login("bob@example.org", "пароль", "laptop").token;
  const std::string said = runHub({"revoke-sessions", dir(), "bob@example.org"});
  // Two sessions: the one from signUp and the laptop's.
  EXPECT_NE(said.find("Сеансов bob@example.org завершено: 2"), std::string::npos) << said;
  EXPECT_EQ(hub.client(bob)->data("GET", "/v1/me").status, 401);
  EXPECT_EQ(hub.client(laptop)->data("GET", "/v1/me").status, 401);
  EXPECT_EQ(hub.client(ann)->data("GET", "/v1/me").status, 200);
  // Photos stay; signing in again reaches them.
  const std::string again = hub.client()->login("bob@example.org", "пароль", "pc").token;
  EXPECT_EQ(original(again, sharedSha), shared);
  runHub({"revoke-sessions", dir(), "nobody@example.org"}, 1);
}

TEST_F(OperatorCommands, InvitationsAreListedAndRevoked) {
  // Makes a new invitation on each call. 19 characters are four groups of four with three dashes
  // between them.
  auto code = [this] { return firstMatch(runHub({"invite", dir()}), "Код приглашения: ([0-9A-Z-]{19})"); };
  const std::string used = code(), byCode = code(), byId = code();
  hub.client()->registerAccount("cid@example.org", "пароль", used, "pc");

  EXPECT_NE(runHub({"invitations", dir(), "revoke", byCode}).find("Приглашение отозвано"), std::string::npos);
  EXPECT_THROW(hub.client()->registerAccount("dan@example.org", "пароль", byCode, "pc"), VaultError);
  // A spent invitation cannot be revoked: the account it made already exists.
  EXPECT_NE(runHub({"invitations", dir(), "revoke", used}, 1).find("уже использовано"), std::string::npos);

  std::string bare = byId;
  std::erase(bare, '-');
  // The list names an invitation by the first 12 hex digits of the SHA-256 of its code, taken
  // without the dashes.
  const std::string id = sha256Of(bare).substr(0, 12);
  const std::string list = runHub({"invitations", dir()});
  EXPECT_NE(list.find(id + "\t"), std::string::npos) << list;
  EXPECT_NE(list.find("действует"), std::string::npos) << list;
  EXPECT_NE(list.find(", cid@example.org\n"), std::string::npos) << list;  // what the used one made
  EXPECT_EQ(list.find(byCode), std::string::npos);
  EXPECT_EQ(list.find(used), std::string::npos);  // codes are not kept, so never shown again

  // Revoking takes this id as well as the code itself.
  runHub({"invitations", dir(), "revoke", id});
  EXPECT_EQ(runHub({"invitations", dir()}).find(id), std::string::npos);
  // The id is among the unknown ones because it was revoked just above.
  for (const std::string& unknown :
       {std::string("AAAA-BBBB-CCCC-DDDD"), id, std::string("' OR 1=1 --"), std::string("%")})
    runHub({"invitations", dir(), "revoke", unknown}, 1);
  runHub({"invitations", dir(), "withdraw", id}, 2);
  runHub({"invitations", dir(), "revoke"}, 2);
}

}  // namespace
}  // namespace lumisafe::testing
