/*
 * Tests application start-up through setup_app_state: the data folder under XDG_DATA_HOME, the
 * database key and bootstrap database, the default API settings and the initial shared state. Each
 * fixture test gets a new in-memory secure store, a temporary XDG_DATA_HOME and no address
 * overrides. That lets a second start in the same test find what the first one stored. Separate
 * tests cover how the data folder is resolved and which base addresses are accepted.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/db/app_databases.h"
#include "storage/secure_store/memory_secure_store.h"
#include "storage_test_util.h"
#include "wqb/session/brain_session.h"

namespace zyq {
namespace {

using namespace testing_support;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The secure store is installed process-wide, and each test replaces it with a new in-memory
    // one.
    secure_store::install_secure_store(std::make_shared<secure_store::MemorySecureStore>());
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // With the three address variables unset, the start falls back to its built-in defaults.
    for (const char* name : {"ZYQ_BRAIN_API_BASE", "ZYQ_BRAIN_WEB_ORIGIN", "ZYQ_APP_API_BASE"}) {
      unsetenv(name);
    }
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  TempDir dir;
};

TEST_F(SetupTest, FirstAndSecondStart) {
  // The home path does not exist; with an absolute XDG_DATA_HOME set, it is never used for the
  // folder.
  auto first = setup_app_state("/nonexistent-home");
  ASSERT_TRUE(first.ok()) << first.error().full();
  const auto data_dir = dir.path() / "com.pemrox.zyq-qorvel";
  const AppState& state = **first;
  EXPECT_EQ(state.storage.app_data_dir, data_dir);
  EXPECT_EQ(state.storage.bootstrap_db_path, data_dir / "app-bootstrap-encrypted.db");
  // A 64-character key, which the second start must reproduce unchanged.
  EXPECT_EQ(state.storage.db_key->size(), 64u);
  EXPECT_EQ(state.brain_api.accept, "application/json;version=2.0");
  EXPECT_EQ(state.brain_api.referer, state.brain_api.origin + "/");
  EXPECT_TRUE(state.app_api_base_url.ends_with("/api/app"));
  EXPECT_FALSE(state.workspace_user_id->get().has_value());
  ASSERT_NE(state.brain_session, nullptr);
  EXPECT_FALSE(state.simulation_rate_limit->get().limit.has_value());
  EXPECT_EQ(alphas::snapshot(*state.alpha_sync_status), alphas::AlphaSyncStatus{});
  {
    auto db = open_bootstrap_db(state.storage);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(query_rows(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"bootstrap_meta", "brain_users"}));
    EXPECT_EQ(query_text(*db, "SELECT COUNT(1) FROM pragma_table_info('brain_users')"), "29");
    // A marker row that has to survive into the second start.
    ASSERT_TRUE(db->exec("INSERT INTO bootstrap_meta VALUES ('k', 'v')").ok());
  }
  const std::string key = *state.storage.db_key;
  // Destroys the first state before the second start, so the second builds its own state only from
  // what the first stored.
  first->reset();

  auto second = setup_app_state("/nonexistent-home");
  ASSERT_TRUE(second.ok()) << second.error().full();
  EXPECT_EQ(*(*second)->storage.db_key, key);
  auto db = open_bootstrap_db((*second)->storage);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(query_text(*db, "SELECT value FROM bootstrap_meta WHERE key = 'k'"), "v");
}

// The data folder and the databases (with the engine's log files, which take the
// database file's mode) are the user's alone.
TEST_F(SetupTest, DataFolderAndDatabasesAreReadableByTheUserAlone) {
  auto state = setup_app_state("/nonexistent-home");
  ASSERT_TRUE(state.ok()) << state.error().full();
  const auto data_dir = (*state)->storage.app_data_dir;
  {
    auto db = open_bootstrap_db((*state)->storage);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("INSERT INTO bootstrap_meta VALUES ('k', 'v')").ok());
  }
  namespace fs = std::filesystem;
  // Masks down to the nine permission bits, so the expected values amount to 0700 for the folder
  // and 0600 for each file.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(data_dir), fs::perms::owner_all);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    EXPECT_EQ(mode(entry.path()), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 2);  // the key file and the bootstrap database at least
}

TEST_F(SetupTest, DataFolderThatIsAFileStopsTheStart) {
  const auto data_dir = dir.path() / "com.pemrox.zyq-qorvel";
  // A plain file sits where the data folder belongs, so creating the folder fails and the start
  // stops with that path in its message.
  write_file(data_dir, "not a folder");
  auto state = setup_app_state("/nonexistent-home");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "failed to create app data directory at " + data_dir.string());
}

TEST(SetupFolders, DataFolderFollowsXdgThenHome) {
  // With no XDG_DATA_HOME the folder goes under home/.local/share, and an empty home is an error.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*resolve_app_data_dir("/home/u"), "/home/u/.local/share/com.pemrox.zyq-qorvel");
  EXPECT_FALSE(resolve_app_data_dir("").ok());
  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
  EXPECT_EQ(*resolve_app_data_dir("/home/u"), "/home/u/.local/share/com.pemrox.zyq-qorvel");
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(*resolve_app_data_dir("/home/u"), "/data/com.pemrox.zyq-qorvel");
  unsetenv("XDG_DATA_HOME");
}

TEST(SetupSettings, BaseAddressesAcceptHttpsOrLoopbackHttpOnly) {
  struct Row {
    const char* value;
    const char* expected;  // nullptr: refused
  };
  for (const Row& row :
       {Row{"https://brain.example/", "https://brain.example"},
        Row{"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        Row{"http://localhost:9", "http://localhost:9"}, Row{"http://brain.example", nullptr},
        Row{"ftp://x", nullptr}, Row{"not a url", nullptr}}) {
    setenv("ZYQ_BRAIN_API_BASE", row.value, 1);
    auto url = base_url_setting("ZYQ_BRAIN_API_BASE", "https://default.example");
    if (row.expected) {
      ASSERT_TRUE(url.ok()) << row.value << ": " << url.error().full();
      EXPECT_EQ(*url, row.expected);
    } else {
      EXPECT_FALSE(url.ok()) << row.value;
    }
  }
  unsetenv("ZYQ_BRAIN_API_BASE");
  // Once the variable is unset, the given default is returned as is.
  EXPECT_EQ(*base_url_setting("ZYQ_BRAIN_API_BASE", "https://default.example"),
            "https://default.example");
}

}  // namespace
}  // namespace zyq
