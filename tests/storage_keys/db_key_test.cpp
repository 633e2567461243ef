/*
 * Tests load_or_create_db_key, which settles the database key from two copies, a secure-store
 * entry and a .db-key file in the data directory. An optional probe can report whether a candidate
 * key opens the bootstrap database. A table of cases fixes which copy wins, how blanks and
 * surrounding white space are handled, and what each copy holds afterwards. Further tests cover a
 * second start with an empty store, permission narrowing, an unreadable file, a key that cannot be
 * kept anywhere, and a real encrypted database as the probe. Each test gets its own temporary
 * directory and an in-memory store that can be made to fail.
 */
#include "storage/db/encrypted_db.h"
#include "storage/keys/db_key.h"
#include "storage/secure_store/memory_secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zyq::keys {
namespace {
namespace fs = std::filesystem;

// These are 64 lowercase hex characters, the same shape is_key accepts for a generated key.
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');
// A case marks its expected key with kNew when a freshly generated key is expected, so only the
// key's form can be checked.
constexpr const char* kNew = "<new>";

class DbKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests from sharing a
    // directory.
    dir_ = fs::temp_directory_path() / ("zyq-db-key-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Owner permissions are restored first, so remove_all can enter and delete the directory
    // whatever mode a test left on it.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path key_file() const { return dir_ / ".db-key"; }
  std::string read_file() const {
    std::ifstream in(key_file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The default mode 0600 is the one every test expects the loader to leave on the file.
  void write_file(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    // The temporary stream is flushed and closed at the end of this statement, before the
    // permissions are set.
    std::ofstream(key_file(), std::ios::binary) << text;
    fs::permissions(key_file(), perms);
  }
  std::optional<std::string> stored() const { return store_.peek(kDbKeyService, kDbKeyAccount); }
  static bool is_key(const std::string& k) {
    return k.size() == 64 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
  }

  fs::path dir_;
  secure_store::MemorySecureStore store_;
};

struct KeyCase {
  const char* name;
  std::optional<std::string> store;  // entry before the start
  // When true, the store is switched to failing only after the starting state has been written, so
  // setup itself never fails.
  bool store_fails;
  std::optional<std::string> file;   // file content before the start
  std::map<std::string, bool> opens;  // probe answers; empty: no bootstrap database
  std::string key;                    // expected key, or kNew
  std::string file_after;             // expected file content ("=key" for the key itself)
  std::optional<std::string> store_after;  // "=key" for the key itself
};

TEST_F(DbKeyTest, FindsMakesAndReconcilesTheKey) {
  const std::vector<KeyCase> cases = {
      {"first start", std::nullopt, false, std::nullopt, {}, kNew, "=key", "=key"},
      {"file with a line end is used as is", std::nullopt, false, kA + "\n", {}, kA, kA + "\n", kA},
      {"blank file: a new key", std::nullopt, false, " \n\t", {}, kNew, "=key", "=key"},
      {"store only: the file is written", kA, false, std::nullopt, {}, kA, kA, kA},
      {"store entry with spaces is trimmed", "  " + kA + "\n", false, std::nullopt, {}, kA, kA, "  " + kA + "\n"},
      {"blank store entry falls back to the file", "  ", false, kA, {}, kA, kA, kA},
      {"disagreement without database: store wins", kA, false, kB, {}, kA, kA, kA},
      {"disagreement: the key that opens the database wins (file)", kA, false, kB, {{kA, false}, {kB, true}}, kB, kB, kB},
      {"disagreement: the key that opens the database wins (store)", kA, false, kB, {{kA, true}, {kB, false}}, kA, kA, kA},
      {"disagreement: neither opens, store wins", kA, false, kB, {{kA, false}, {kB, false}}, kA, kA, kA},
      {"failing store, file key kept", std::nullopt, true, kA, {}, kA, kA, std::nullopt},
      {"failing store, no file: file alone holds the new key", std::nullopt, true, std::nullopt, {}, kNew, "=key", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file and an empty store entry, so nothing carries over from the
    // previous case.
    fs::remove_all(key_file());
    store_.set_failing(false);
    ASSERT_TRUE(store_.remove(kDbKeyService, kDbKeyAccount).ok());
    if (c.store) {
      ASSERT_TRUE(store_.set(kDbKeyService, kDbKeyAccount, *c.store).ok());
    }
    if (c.file) write_file(*c.file);
    store_.set_failing(c.store_fails);
    // No listed answers stands for "no bootstrap database" (nullopt). Otherwise map::at throws for
    // any key the case did not list, so the loader may probe only the two candidates.
    DbKeyProbe probe = [&](const std::string& key) -> std::optional<bool> {
      if (c.opens.empty()) return std::nullopt;
      return c.opens.at(key);
    };

    auto key = load_or_create_db_key(dir_, store_, probe);
    ASSERT_TRUE(key.ok()) << key.error().full();
    if (c.key == kNew) {
      EXPECT_TRUE(is_key(*key)) << *key;
      // A new key must not simply reuse kA, which earlier cases left in the file or store.
      EXPECT_NE(*key, kA);
    } else {
      EXPECT_EQ(*key, c.key);
    }
    // For "store entry with spaces is trimmed", the key is kA, the file becomes kA, and the store
    // keeps its untrimmed "  kA\n". An entry that trims to the key is not rewritten.
    EXPECT_EQ(read_file(), c.file_after == "=key" ? *key : c.file_after);
    // The file ends at exactly 0600 in every case, including when its content is kept as it was.
    EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Failing is switched off again so that stored() reads the entry left by the load.
    store_.set_failing(false);
    std::optional<std::string> want_store = c.store_after;
    if (want_store == "=key") want_store = *key;
    EXPECT_EQ(stored(), want_store);
  }
}

TEST_F(DbKeyTest, SecondStartFindsTheSameKey) {
  auto first = load_or_create_db_key(dir_, store_);
  ASSERT_TRUE(first.ok());
  secure_store::MemorySecureStore empty;  // the store forgot everything
  // The file alone restores the key, and the empty store is filled from it.
  auto second = load_or_create_db_key(dir_, empty);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(empty.peek(kDbKeyService, kDbKeyAccount), *first);
  // No temporary files are left beside the key.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), ".db-key");
}

TEST_F(DbKeyTest, WiderPermissionsAreNarrowedOnRewrite) {
  write_file(kB, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(store_.set(kDbKeyService, kDbKeyAccount, kB).ok());
  // The probe answers nullopt, as if no database exists, so the copies agree and only the file
  // mode is at stake.
  ASSERT_TRUE(load_or_create_db_key(dir_, store_, [](const std::string&) { return std::nullopt; }).ok());
  EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DbKeyTest, UnreadableFileFailsAndIsLeftAlone) {
  // The leading bytes are not valid UTF-8, so reading the file fails.
  const std::string bad_utf8 = "\xff\xfe" + kA;
  write_file(bad_utf8);
  auto key = load_or_create_db_key(dir_, store_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message(), "failed to read database key fallback file at " + key_file().string());
  EXPECT_EQ(read_file(), bad_utf8);
  // The failure leaves both copies alone: no new key is written over the file and nothing is
  // stored.
  EXPECT_EQ(stored(), std::nullopt);

  // With the key in the store, start-up goes on and the unreadable file stays as it is.
  ASSERT_TRUE(store_.set(kDbKeyService, kDbKeyAccount, kA).ok());
  auto with_store = load_or_create_db_key(dir_, store_);
  ASSERT_TRUE(with_store.ok());
  EXPECT_EQ(*with_store, kA);
  EXPECT_EQ(read_file(), bad_utf8);

  fs::remove(key_file());
  // A directory at the key path makes the read itself fail rather than the content.
  fs::create_directory(key_file());  // read error rather than bad content
  // A fresh empty store leaves the loader nothing to fall back on. The temporary made by
  // make_unique lives until the end of this full expression.
  EXPECT_FALSE(load_or_create_db_key(dir_, *std::make_unique<secure_store::MemorySecureStore>()).ok());
}

TEST_F(DbKeyTest, NewKeyThatCannotBeKeptAnywhereFails) {
  store_.set_failing(true);
  fs::path missing = dir_ / "no-such-folder";
  // The store fails and the directory does not exist, so neither copy of a new key can be written.
  auto key = load_or_create_db_key(missing, store_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message(), "failed to persist database key to both keyring and fallback file");

  // One copy is enough.
  store_.set_failing(false);
  // With the store working, the missing directory still lets the load succeed, because the store
  // copy alone is enough.
  auto in_store_only = load_or_create_db_key(missing, store_);
  ASSERT_TRUE(in_store_only.ok());
  EXPECT_EQ(stored(), *in_store_only);
}

TEST_F(DbKeyTest, RealBootstrapDatabaseDecidesADisagreement) {
  const fs::path db_path = dir_ / "app-bootstrap-encrypted.db";
  {
    auto db = open_encrypted_db(db_path, kB);
    ASSERT_TRUE(db.ok()) << db.error().full();
    ASSERT_TRUE(db->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);").ok());
  }
  write_file(kB);
  ASSERT_TRUE(store_.set(kDbKeyService, kDbKeyAccount, kA).ok());
  // Called without a probe, the load is expected to find this database by its name in the
  // directory: the file's kB opens it, so kB beats the store's kA.
  auto key = load_or_create_db_key(dir_, store_);
  ASSERT_TRUE(key.ok()) << key.error().full();
  EXPECT_EQ(*key, kB);
  EXPECT_EQ(read_file(), kB);
  EXPECT_EQ(stored(), kB);

  auto probe = encrypted_db_probe(db_path);
  EXPECT_EQ(probe(kB), std::optional<bool>{true});
  EXPECT_EQ(probe(kA), std::optional<bool>{false});
  EXPECT_EQ(encrypted_db_probe(dir_ / "absent.db")(kA), std::nullopt);
  // Probing a path that does not exist answers nullopt and must not create the file.
  EXPECT_FALSE(fs::exists(dir_ / "absent.db"));
}

}  // namespace
}  // namespace zyq::keys
