/*
 * Checks SecretKeychain against a working Secret Service and against missing, frozen or locked
 * ones. The first group uses the session's keyring and looks past the class through storedItems to
 * see what was really written. The second needs a session of its own, so its scenarios run in
 * child processes, gather complaints in Problems and return the result as the exit code. Order
 * matters there: a read waits for the stores before it, which is how a scenario knows the keyring
 * holds an item before it freezes or locks it.
 */
#include "core/secret_keychain.hpp"

#include "common/glib_handles.hpp"
#include "private_session.hpp"
#include "support/sandbox.hpp"

#include <gmock/gmock.h>
#include <libsecret/secret.h>

#include <atomic>
#include <iostream>
#include <map>

namespace lumisafe::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test has services of its own, so runs never meet each other's items or the user's.
std::string uniqueService(const std::string& base = "Lumisafe.test") {
  // The process id separates runs that overlap in time and the counter separates calls within one
  // process, giving names such as Lumisafe.test.4242.1.
  static std::atomic<int> counter{0};
  return base + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

// What the Secret Service holds for one service and account, looked up past the keychain.
struct StoredItem {
  std::map<std::string, std::string> attributes;
  std::string secret;
};

// On this session's bus, past the keychain.
std::vector<StoredItem> storedItems(const std::string& service, const std::string& account) {
  // GLib wants an error slot to be null on entry. One variable can serve both calls because a
  // failed open throws before the search begins.
  GError* raw = nullptr;
  GObjectPtr<SecretService> secrets(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  GErrorPtr openError(raw);
  if (!secrets) throw std::runtime_error("no Secret Service");
  // Made without free functions, so the table borrows its keys and values; service and account
  // must stay alive until the search is over.
  GHashTablePtr query(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(query.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(query.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  // SECRET_SEARCH_ALL returns each match instead of one, so a duplicate item shows up in the
  // count. Without SECRET_SEARCH_LOAD_SECRETS the items would come back without their values.
  GList* found = secret_service_search_sync(
      secrets.get(), nullptr, query.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw);
  GErrorPtr searchError(raw);
  std::vector<StoredItem> items;
  for (GList* entry = found; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    StoredItem stored;
    GHashTablePtr attributes(secret_item_get_attributes(item));
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, attributes.get());
    while (g_hash_table_iter_next(&iter, &key, &value))
      stored.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    // The value is a reference that has to be released here. It is copied by length because a
    // secret may contain zero bytes.
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      stored.secret.assign(bytes, length);
      secret_value_unref(secret);
    }
    items.push_back(std::move(stored));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

// Against the session's own keyring (scripts/with-services provides one).
class SecretKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SecretKeychain::sessionBusAddress())
      GTEST_SKIP() << "No D-Bus session bus: run the tests under scripts/with-services.";
  }
  // Only these two keys are cleaned up, so a test that stores under another must add it here.
  // Removing a key the test did not store is quiet, so both can be tried for each service.
  void TearDown() override {
    for (const auto& service : used) {
      SecretKeychain cleanup(service);
      cleanup.remove("token");
      cleanup.remove("login");
    }
  }
  std::string service(const std::string& base = "Lumisafe.test") {
    return used.emplace_back(uniqueService(base));
  }

  std::vector<std::string> used;
};

TEST_F(SecretKeychainTest, StoreReplacesTheOneItemWithExactlyTheTwoAttributes) {
  const auto name = service();
  SecretKeychain keychain(name);
  keychain.store("token", "first-token");
  EXPECT_EQ(keychain.read("token"), "first-token");
  keychain.store("token", "second-token");
  EXPECT_EQ(keychain.read("token"), "second-token");

  // Reading through the keychain could not tell a replaced item from a second one beside it. The
  // whole attribute map is compared, so an extra entry, such as the xdg:schema that libsecret adds
  // for a named schema, would fail the test.
  auto items = storedItems(name, "token");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "second-token");
  EXPECT_EQ(items[0].attributes,
            (std::map<std::string, std::string>{{"service", name}, {"account", "token"}}));
  EXPECT_FALSE(keychain.inMemory());
}

TEST_F(SecretKeychainTest, ValuesComeBackAsStored) {
  // The empty string must come back as a stored value, not as nullopt. The string with a zero byte
  // is built with its length, 3 + 1 + 6 = 10, because otherwise it would end after "nul".
  const std::string cases[] = {
      "анна.иванова@пример.рф", "", "  spaces kept  ", std::string("nul\0inside", 10), std::string(8192, 'k'),
  };
  SecretKeychain keychain(service());
  for (const auto& value : cases) {
    keychain.store("login", value);
    EXPECT_EQ(keychain.read("login"), value) << value.size() << " bytes";
  }
}

TEST_F(SecretKeychainTest, InvalidUtf8ReadsWithReplacementCharacters) {
  SecretKeychain keychain(service());
  // FF cannot begin a character and gives one replacement. E2 82 is a valid start cut short and
  // gives one for both bytes. ED A0 80 would encode a surrogate, which UTF-8 forbids, and as A0
  // may not follow ED, each of its three bytes is replaced separately.
  keychain.store("token", "ok\xFF\xE2\x82|\xED\xA0\x80");
  EXPECT_EQ(keychain.read("token"), "ok\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD");
}

TEST_F(SecretKeychainTest, RemovingWhatIsNotThereIsQuietAndKeepsTheKeyringInUse) {
  const auto name = service();
  SecretKeychain keychain(name);
  // The first operation on this keychain is a miss, which must not be mistaken for a missing
  // service and send the items to memory.
  keychain.remove("login");
  EXPECT_EQ(keychain.read("login"), std::nullopt);
  keychain.store("token", "t");
  keychain.remove("token");
  EXPECT_EQ(keychain.read("token"), std::nullopt);
  EXPECT_FALSE(keychain.inMemory());
  EXPECT_TRUE(storedItems(name, "token").empty());
}

TEST_F(SecretKeychainTest, ServicesAndKeysAreApart) {
  SecretKeychain test(service("Lumisafe.test")), normal(service("Lumisafe"));
  test.store("token", "test-token");
  normal.store("token", "normal-token");
  test.store("login", "test@example.org");
  EXPECT_EQ(test.read("token"), "test-token");
  EXPECT_EQ(normal.read("token"), "normal-token");
  EXPECT_EQ(normal.read("login"), std::nullopt);
  test.remove("token");
  EXPECT_EQ(normal.read("token"), "normal-token");
}

TEST_F(SecretKeychainTest, WritesAskedForBeforeDestructionReachTheKeyring) {
  const auto name = service();
  {
    // No read follows the stores, so nothing but the destructor makes sure that the queued writes
    // are finished before the next keychain looks.
    SecretKeychain keychain(name);
    keychain.store("token", "kept");
    keychain.store("login", "someone@example.org");
  }
  SecretKeychain next(name);
  EXPECT_EQ(next.read("token"), "kept");
  EXPECT_EQ(next.read("login"), "someone@example.org");
}

TEST_F(SecretKeychainTest, CallersOnSeveralThreadsSeeTheirOwnWritesInOrder) {
  SecretKeychain keychain(service());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const char* key : {"token", "login"}) {
    // Each thread has a key to itself, so a mismatch can only come from its own store and read
    // getting out of order. The key is captured by copy because the loop variable moves on.
    threads.emplace_back([&, key] {
      for (int round = 0; round < 5; ++round) {
        const std::string value = std::string(key) + std::to_string(round);
        keychain.store(key, value);
        if (keychain.read(key) != value) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// A process keeps the first session bus it connects to, so each of these runs in a fresh copy
// of this program whose session is set up by the case itself. The child reports what went wrong
// on standard error and exits with 0 only when nothing did.
class KeychainInOwnSession : public ::testing::Test {
 protected:
  // The threadsafe style starts the program anew for the child; the fast style would fork and
  // carry over a bus connection the parent already has.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Stands in for test expectations in the child, whose failures would not reach the parent.
// Problems are collected instead of ending the scenario at the first, and report turns them into
// the exit code: 0 for none, 1 otherwise.
class Problems {
 public:
  void check(bool ok, const std::string& what) {
    if (!ok) list_.push_back(what);
  }
  template <class Duration>
  void within(Duration took, Duration limit, const std::string& what) {
    check(took < limit,
          what + " took " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
  }
  int report() const {
    for (const auto& problem : list_) std::cerr << "problem: " << problem << "\n";
    return list_.empty() ? 0 : 1;
  }

 private:
  std::vector<std::string> list_;
};

// This process's session: a private bus with a gnome-keyring on it.
struct KeyringSession {
  // The body runs after the members are built, so the bus already has its address. They are built
  // in declared order, as the keyring needs the bus and both need the sandbox, and torn down in
  // reverse.
  KeyringSession() { setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }

  Sandbox sandbox;
  PrivateBus bus{sandbox / "session"};
  PrivateKeyring keyring{bus, sandbox / "session"};
};

// Counts directories as well as files, at any depth, so even an empty folder created by the
// keychain would change the number.
std::size_t filesIn(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::recursive_directory_iterator(folder), {}));
}

enum class Absence { deadSocket, busWithoutService, noBusAtAll };

// No Secret Service to be had: the items live in memory for the life of the object, finding
// that out takes no time limit, and nothing is written anywhere.
int unreachableScenario(Absence absence) {
  Problems problems;
  {
    Sandbox sandbox;
    const auto home = sandbox / "home";
    std::filesystem::create_directories(home);
    // With these all inside the sandbox, a fallback that wrote to a file in the usual places would
    // be caught by the count at the end.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      setenv(name, home.c_str(), 1);
    std::optional<PrivateBus> bus;
    switch (absence) {
      case Absence::deadSocket:
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (sandbox / "no-bus-here").string()).c_str(), 1);
        break;
      case Absence::busWithoutService:
        bus.emplace(sandbox / "session");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        break;
      case Absence::noBusAtAll:
        // Clients may fall back to a socket named bus in XDG_RUNTIME_DIR. That now points to the
        // empty home, so the fallback finds nothing either.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        break;
    }
    const auto filesBefore = filesIn(sandbox.path());

    const KeychainLimits limits{3000ms, 3000ms};
    const auto started = Clock::now();
    SecretKeychain keychain("Lumisafe.test", limits);
    problems.check(keychain.read("token") == std::nullopt, "a first read finds nothing");
    // Running into the 3000 ms limit would fail this check: an absent service has to be recognised
    // from the refusal, not by waiting.
    problems.within(Clock::now() - started, Clock::duration(limits.answer), "finding no service");
    problems.check(keychain.inMemory(), "the items are in memory");

    keychain.store("token", "first");
    keychain.store("token", "second");
    keychain.store("login", "анна@example.org");
    problems.check(keychain.read("token") == "second", "the token is replaced");
    problems.check(keychain.read("login") == "анна@example.org", "the login reads back");
    keychain.remove("login");
    problems.check(keychain.read("login") == std::nullopt, "the login is removed");

    SecretKeychain other("Lumisafe.test", limits);
    problems.check(other.read("token") == std::nullopt, "another keychain does not see this one's items");
    problems.check(filesIn(sandbox.path()) == filesBefore, "no file is written");
  }
  return problems.report();
}

TEST_F(KeychainInOwnSession, WithoutASecretServiceItemsLiveInMemoryOnly) {
  for (Absence absence : {Absence::deadSocket, Absence::busWithoutService, Absence::noBusAtAll}) {
    SCOPED_TRACE(static_cast<int>(absence));
    EXPECT_EXIT(std::exit(unreachableScenario(absence)), ::testing::ExitedWithCode(0), "");
  }
}

// A keyring daemon that stops answering (SIGSTOP) holds no caller past the time limit: writes
// return at once, the first stalled operation ends after the limit, and from then on the items
// live in memory, leaving the keyring as it was.
int frozenDaemonScenario() {
  Problems problems;
  {
    KeyringSession session;
    const auto limit = 1000ms;
    const KeychainLimits limits{limit, limit};
    const auto service = uniqueService();
    {
      SecretKeychain keychain(service, limits);
      keychain.store("token", "before");
      // This read also waits for the store before it. Without it the write might still be queued
      // when the daemon freezes, and the keyring would not hold the value checked after the thaw.
      problems.check(keychain.read("token") == "before", "the live keyring holds the token");
      problems.check(!keychain.inMemory(), "the live keyring is used");

      session.keyring.freeze();
      auto started = Clock::now();
      keychain.store("token", "during");
      keychain.remove("login");
      // Half the 1000 ms limit, so neither call can have waited for the daemon to time out. The
      // read that follows does wait, and has up to 4000 ms counted from the same start.
      problems.within(Clock::now() - started, Clock::duration(500ms), "writes to a frozen keyring");
      problems.check(keychain.read("token") == "during", "the write after the freeze is kept in memory");
      problems.within(Clock::now() - started, Clock::duration(4 * limit), "the stalled operations");
      problems.check(keychain.inMemory(), "the items are in memory");

      started = Clock::now();
      keychain.store("login", "someone@example.org");
      problems.check(keychain.read("login") == "someone@example.org", "later writes read back");
      problems.within(Clock::now() - started, Clock::duration(500ms),
                      "once failed, the daemon is not asked again; it");
    }
    // The first keychain is gone by now, so nothing of it is left to write to the revived daemon.
    // A new object starts without its predecessor's memory and shows what the keyring itself
    // holds.
    session.keyring.thaw();
    SecretKeychain after(service, limits);
    problems.check(after.read("token") == "before", "the keyring keeps what it had");
    problems.check(after.read("login") == std::nullopt, "nothing written in memory reached the keyring");
    problems.check(!after.inMemory(), "the thawed keyring is used again by a new keychain");
    after.remove("token");
  }
  return problems.report();
}

TEST_F(KeychainInOwnSession, AFrozenDaemonCostsOneTimeLimitAndKeepsTheKeyringAsItWas) {
  EXPECT_EXIT(std::exit(frozenDaemonScenario()), ::testing::ExitedWithCode(0), "");
}

int frozenFromTheStartScenario() {
  Problems problems;
  {
    KeyringSession session;
    session.keyring.freeze();
    const auto limit = 1000ms;
    const auto started = Clock::now();
    {
      // The inner block puts the destructor inside the measured time, so a shutdown that waited
      // for the frozen daemon again and again would exceed the 4000 ms.
      SecretKeychain keychain(uniqueService(), KeychainLimits{limit, limit});
      keychain.store("token", "t");  // queued first: the read waits for it, then both are in memory
      problems.check(keychain.read("token") == "t", "the token reads back from memory");
      problems.check(keychain.inMemory(), "the items are in memory");
      keychain.store("login", "l");
    }
    problems.within(Clock::now() - started, Clock::duration(4 * limit), "use and destruction");
  }
  return problems.report();
}

TEST_F(KeychainInOwnSession, ADaemonFrozenFromTheStartLetsReadsEndAfterTheLimit) {
  EXPECT_EXIT(std::exit(frozenFromTheStartScenario()), ::testing::ExitedWithCode(0), "");
}

// A locked keyring shows the user an unlock dialog; waiting for the person is not a hung daemon.
// The operation gets the longer prompt limit, then fails on its own without giving up the keyring.
int unansweredPromptScenario() {
  Problems problems;
  {
    KeyringSession session;
    SilentPrompter prompter(session.bus);
    const KeychainLimits limits{500ms, 2500ms};
    SecretKeychain keychain(uniqueService(), limits);
    keychain.store("token", "t");
    problems.check(keychain.read("token") == "t", "the unlocked keyring holds the token");

    GError* raw = nullptr;
    GObjectPtr<SecretService> secrets(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr openError(raw);
    GObjectPtr<SecretCollection> collection(
        secrets ? secret_collection_for_alias_sync(secrets.get(), "default", SECRET_COLLECTION_NONE, nullptr,
                                                   &raw)
                : nullptr);
    GErrorPtr aliasError(raw);
    // The list borrows the collection, which stays owned by its GObjectPtr, so g_list_free
    // releases the list nodes alone.
    std::unique_ptr<GList, decltype(&g_list_free)> objects(g_list_append(nullptr, collection.get()),
                                                           &g_list_free);
    problems.check(
        collection && secret_service_lock_sync(secrets.get(), objects.get(), nullptr, nullptr, nullptr) == 1,
        "the keyring is locked");

    const auto started = Clock::now();
    problems.check(keychain.read("token") == std::nullopt, "an unanswered unlock dialog reads as nothing");
    const auto took = Clock::now() - started;
    problems.check(prompter.asked() == 1, "the keyring asked the user once");
    // The read has to last at least 2300 ms, far beyond the 500 ms answer limit, which shows that
    // the prompt limit applied. The 200 ms allow for timing, and the upper bound is 4500 ms.
    problems.check(took >= Clock::duration(limits.prompt - 200ms),
                   "the dialog is given the prompt limit, not the answer limit");
    problems.within(took, Clock::duration(limits.prompt + 2000ms), "the unanswered dialog");
    // Unlike the frozen daemon, which moves the items to memory for good, an unanswered dialog
    // fails this one read and leaves the keyring in use.
    problems.check(!keychain.inMemory(), "a person not answering does not give up the keyring");
  }
  return problems.report();
}

TEST_F(KeychainInOwnSession, AnUnansweredUnlockDialogGetsThePromptLimit) {
  EXPECT_EXIT(std::exit(unansweredPromptScenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumisafe::testing
