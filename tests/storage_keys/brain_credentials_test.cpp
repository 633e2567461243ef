/*
 * Tests how Brain sign-in credentials are saved twice and loaded back: as a JSON entry in a secure
 * store keyed by user id, and as a "brain-enc-v1:" encrypted blob in the user's brain_users row.
 * The suite shares one bootstrap database, built once in a temporary folder and emptied before
 * each test, while each test gets a fresh in-memory store. Loading prefers the store entry, falls
 * back to the blob and picks the most recently verified saved user. It resets rows whose payload
 * is no blob and keeps rows whose blob fails.
 */
#include "crypto/base64.h"
#include "storage/db/app_databases.h"
#include "storage/db/bootstrap_db.h"
#include "storage/keys/brain_credentials.h"
#include "storage/secure_store/memory_secure_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace zyq::keys {
namespace {
namespace fs = std::filesystem;

// Row of `brain_users` as this code sees it.
struct Row {
  std::int64_t has_saved = 0;
  std::optional<std::string> payload;
  std::optional<std::string> verified_at;
  // Defaulted comparison covers all three fields, so a test can check a whole row at once.
  bool operator==(const Row&) const = default;
};

class BrainCredentialsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The process id keeps separate test processes apart, and remove_all clears what an earlier
    // run with the same id left.
    dir_ = fs::temp_directory_path() / ("zyq-brain-creds-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Owned through this raw pointer and deleted in TearDownTestSuite; the key is 64 'c'
    // characters.
    storage_ = new AppStorage(make_app_storage(dir_, std::string(64, 'c')));
    auto db = open_bootstrap_db(*storage_);
    ASSERT_TRUE(db.ok()) << db.error().full();
    ASSERT_TRUE(apply_bootstrap_schema(*db).ok());
  }
  static void TearDownTestSuite() {
    delete storage_;
    fs::remove_all(dir_);
  }
  // Tests share the database, so every test starts with no users; store_ is a member and starts
  // empty with each test.
  void SetUp() override { exec("DELETE FROM brain_users"); }

  static void exec(const std::string& sql) {
    auto db = open_bootstrap_db(*storage_);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(sql).ok()) << sql;
  }
  // The id and time are pasted into the SQL text, so callers pass plain values; the time fills
  // both last_authenticated_at and last_synced_at.
  static void add_user(const std::string& id, const std::string& authenticated_at = "2026-05-08T00:00:00Z") {
    exec("INSERT INTO brain_users (brain_user_id, verified, approved, permissions_json, "
         "token_expiry_seconds, last_authenticated_at, last_synced_at, raw_auth_json, raw_profile_json) "
         "VALUES ('" + id + "', 1, 1, '[]', 14400, '" + authenticated_at + "', '" + authenticated_at +
         "', '{}', '{}')");
  }
  // Returns nullopt when no row matches or the step fails, letting tests assert that a row is
  // absent.
  static std::optional<Row> row(const std::string& id) {
    auto db = open_bootstrap_db(*storage_);
    auto stmt = db->prepare("SELECT has_saved_credentials, saved_credentials_payload, last_verified_at "
                            "FROM brain_users WHERE brain_user_id = ?1");
    stmt->bind_text(1, id);
    auto has = stmt->step();
    if (!has.ok() || !*has) return std::nullopt;
    return Row{stmt->int64(0), stmt->opt_text(1), stmt->opt_text(2)};
  }
  // Writes the three columns directly to build states that save_brain_credentials would not
  // produce.
  static void set_row(const std::string& id, const Row& r) {
    auto db = open_bootstrap_db(*storage_);
    auto stmt = db->prepare("UPDATE brain_users SET has_saved_credentials = ?2, saved_credentials_payload = ?3, "
                            "last_verified_at = ?4 WHERE brain_user_id = ?1");
    stmt->bind_text(1, id).bind_int64(2, r.has_saved).bind_opt_text(3, r.payload).bind_opt_text(4, r.verified_at);
    ASSERT_TRUE(stmt->run().ok());
  }
  // The raw store entry for id, or nullopt when there is none.
  std::optional<std::string> entry(const std::string& id) { return store_.peek(kBrainCredentialsService, id); }

  static fs::path dir_;
  static AppStorage* storage_;
  secure_store::MemorySecureStore store_;
};

fs::path BrainCredentialsTest::dir_;
AppStorage* BrainCredentialsTest::storage_ = nullptr;

TEST_F(BrainCredentialsTest, RoundTripThroughStoreAndThroughBlob) {
  // Covers quotes, backslashes, control bytes, non-ASCII text, empty strings and "</script>".
  const std::vector<BrainCredentialSecret> cases = {
      {"alice@example.com", "p\"a\\ss\n\t\x01 密码"},
      {"", ""},
      {"用户", "\x7f/</script>"},
  };
  for (const auto& creds : cases) {
    SCOPED_TRACE(creds.password);
    add_user("u1");
    ASSERT_TRUE(save_brain_credentials(*storage_, "u1", creds.username, creds.password, store_).ok());
    auto saved = row("u1");
    ASSERT_TRUE(saved && saved->has_saved == 1 && saved->payload && saved->verified_at);
    EXPECT_EQ(entry("u1"), json::to_json_text(creds));

    auto from_store = load_saved_brain_credentials(*storage_, store_);
    ASSERT_TRUE(from_store.ok() && *from_store) << (from_store.ok() ? "" : from_store.error().full());
    EXPECT_EQ((*from_store)->brain_user_id, "u1");
    EXPECT_EQ((*from_store)->credentials.username, creds.username);
    EXPECT_EQ((*from_store)->credentials.password, creds.password);
    EXPECT_EQ((*from_store)->last_verified_at, saved->verified_at);

    // An empty store forces the load to use the blob alone.
    secure_store::MemorySecureStore forgetful;
    auto from_blob = load_saved_brain_credentials(*storage_, forgetful);
    ASSERT_TRUE(from_blob.ok() && *from_blob);
    EXPECT_EQ((*from_blob)->credentials.username, creds.username);
    EXPECT_EQ((*from_blob)->credentials.password, creds.password);
    EXPECT_EQ((*from_blob)->last_verified_at, saved->verified_at);
    // Each case then starts again from a fresh u1 row.
    exec("DELETE FROM brain_users");
  }
}

TEST_F(BrainCredentialsTest, BlobFormIsFixedAndDeterministic) {
  const BrainCredentialSecret creds{"a\"b", "密\\码"};
  // Field order and escaping are fixed, and encrypting twice gives identical text, so the nonce is
  // fixed too.
  EXPECT_EQ(json::to_json_text(creds), R"({"username":"a\"b","password":"密\\码"})");
  auto first = encrypt_brain_credentials_blob(creds);
  auto second = encrypt_brain_credentials_blob(creds);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  ASSERT_EQ(first->rfind("brain-enc-v1:", 0), 0u);
  // 13 is the length of "brain-enc-v1:"; the decoded bytes are the JSON length plus 16, so no
  // nonce travels in the blob.
  auto sealed = crypto::base64_decode(std::string_view(*first).substr(13));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), json::to_json_text(creds).size() + 16);
}

// Without a brain_users row the save fails, and the store entry is checked to be absent as well.
TEST_F(BrainCredentialsTest, SaveWithoutUserRowFailsAndLeavesNoSecret) {
  auto saved = save_brain_credentials(*storage_, "ghost", "g", "pw", store_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "failed to save Brain credentials for ghost");
  EXPECT_EQ(entry("ghost"), std::nullopt);
  EXPECT_EQ(row("ghost"), std::nullopt);
}

TEST_F(BrainCredentialsTest, FailingStoreNeitherBlocksSaveNorLoad) {
  add_user("u1");
  // With the store failing, the blob alone carries both save and load.
  store_.set_failing(true);
  ASSERT_TRUE(save_brain_credentials(*storage_, "u1", "name", "pw", store_).ok());
  auto loaded = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->credentials.password, "pw");

  // Without a usable blob the row is left for a later start, when the store may answer.
  set_row("u1", Row{1, std::nullopt, std::nullopt});
  // In PayloadThatIsNoBlobClearsTheRow the store answers with no entry and the row is reset; a
  // failing store instead leaves the row as it was.
  auto none = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_EQ(row("u1"), (Row{1, std::nullopt, std::nullopt}));
}

// not-saved signed in last but has no saved credentials, so it never competes.
TEST_F(BrainCredentialsTest, MostRecentlyVerifiedUserWins) {
  add_user("old", "2026-05-01T00:00:00Z");
  add_user("new", "2026-05-01T00:00:00Z");
  add_user("fresh-login", "2026-05-09T00:00:00Z");
  add_user("not-saved", "2026-06-01T00:00:00Z");
  for (const char* id : {"old", "new", "fresh-login"})
    ASSERT_TRUE(save_brain_credentials(*storage_, id, id, "pw", store_).ok());
  auto blob = row("old")->payload;
  set_row("old", Row{1, blob, "2026-05-02T00:00:00Z"});
  set_row("new", Row{1, row("new")->payload, "2026-05-03T00:00:00Z"});
  // No time of verification: its last sign-in competes instead.
  set_row("fresh-login", Row{1, row("fresh-login")->payload, std::nullopt});

  // fresh-login competes with its sign-in of 05-09, which beats the verification of new on 05-03
  // and of old on 05-02.
  auto loaded = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->brain_user_id, "fresh-login");
  EXPECT_EQ((*loaded)->last_verified_at, std::nullopt);

  // Once fresh-login has nothing saved, new wins with 05-03 over 05-02.
  set_row("fresh-login", Row{0, std::nullopt, std::nullopt});
  loaded = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->brain_user_id, "new");
  EXPECT_EQ((*loaded)->last_verified_at, "2026-05-03T00:00:00Z");
}

TEST_F(BrainCredentialsTest, NothingSavedYieldsNothing) {
  add_user("u1");
  auto loaded = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(row("u1"), (Row{0, std::nullopt, std::nullopt}));
}

TEST_F(BrainCredentialsTest, StoreEntryWinsOverBlob) {
  add_user("u1");
  ASSERT_TRUE(save_brain_credentials(*storage_, "u1", "store-user", "store-pw", store_).ok());
  // A blob that would fail to decode: the load must not even look at it.
  set_row("u1", Row{1, "brain-enc-v1:!!!", "2026-05-08T00:00:00Z"});
  auto loaded = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->credentials.username, "store-user");
}

TEST_F(BrainCredentialsTest, PayloadThatIsNoBlobClearsTheRow) {
  // Null, empty, plain text and the prefix without its colon all count as no blob. With no store
  // entry either, the load returns nothing without error and resets the flag, payload and
  // verification time.
  for (std::optional<std::string> payload : {std::optional<std::string>{}, std::optional<std::string>{""},
                                             std::optional<std::string>{"plain text"},
                                             std::optional<std::string>{"brain-enc-v1"}}) {
    SCOPED_TRACE(payload.value_or("<null>"));
    exec("DELETE FROM brain_users");
    add_user("u1");
    set_row("u1", Row{1, payload, "2026-05-08T00:00:00Z"});
    auto loaded = load_saved_brain_credentials(*storage_, store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    EXPECT_FALSE(*loaded);
    EXPECT_EQ(row("u1"), (Row{0, std::nullopt, std::nullopt}));
  }
}

TEST_F(BrainCredentialsTest, DamagedBlobFailsAndKeepsTheRow) {
  add_user("u1");
  ASSERT_TRUE(save_brain_credentials(*storage_, "u1", "n", "pw", store_).ok());
  std::string good = *row("u1")->payload;
  std::string altered = good;
  // Flips the character at index 20, inside the base64 after the 13-character prefix, always to a
  // different letter: 'A' becomes 'B', anything else becomes 'A'.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  // Seals any plaintext with the same key and nonce the code uses, to build properly encrypted
  // blobs with bad contents.
  auto seal_text = [](std::string_view plain) {
    auto sealed = seal_credentials(derive_brain_credentials_key(), brain_credentials_nonce(), crypto::as_bytes(plain));
    return "brain-enc-v1:" + crypto::base64_encode(*sealed);
  };
  struct Case {
    std::string payload;
    std::string message;
  };
  // Fifteen bytes are fewer than the 16 that sealing adds, so decryption must fail; a duplicate
  // password key also counts as invalid plaintext.
  const std::vector<Case> cases = {
      {"brain-enc-v1:not base64", "failed to decode encrypted Brain credentials"},
      {"brain-enc-v1:" + crypto::base64_encode(crypto::as_bytes("fifteen bytes!!")), "failed to decrypt Brain credentials"},
      {altered, "failed to decrypt Brain credentials"},
      {seal_text(R"({"username":"n"})"), "invalid Brain credentials plaintext"},
      {seal_text(R"({"username":"n","password":"a","password":"b"})"), "invalid Brain credentials plaintext"},
  };
  // An empty store makes each load read the damaged blob, and each failure leaves the row
  // untouched.
  secure_store::MemorySecureStore empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const Row damaged{1, c.payload, "2026-05-08T00:00:00Z"};
    set_row("u1", damaged);
    auto loaded = load_saved_brain_credentials(*storage_, empty);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), c.message);
    EXPECT_EQ(row("u1"), damaged);
  }
  // The top message hides the parser's detail, which is still found in the full error.
  auto missing = decrypt_brain_credentials_blob(seal_text(R"({"username":"n"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().full().find("missing field `password`"), std::string::npos) << missing.error().full();
}

TEST_F(BrainCredentialsTest, BadStoreEntryFallsBackToBlob) {
  add_user("u1");
  ASSERT_TRUE(save_brain_credentials(*storage_, "u1", "n", "pw", store_).ok());
  // Overwrites the saved entry with text that is not JSON.
  ASSERT_TRUE(store_.set(kBrainCredentialsService, "u1", "{not json").ok());
  auto entry_read = read_brain_credentials_entry("u1", store_);
  ASSERT_FALSE(entry_read.ok());
  EXPECT_EQ(entry_read.error().message(), "failed to parse Brain credentials payload for u1");

  // The unreadable entry is not fatal: the load falls back to the blob.
  auto loaded = load_saved_brain_credentials(*storage_, store_);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->credentials.password, "pw");
}

TEST_F(BrainCredentialsTest, ClearRemovesBothCopies) {
  add_user("u1");
  ASSERT_TRUE(save_brain_credentials(*storage_, "u1", "n", "pw", store_).ok());
  ASSERT_TRUE(clear_saved_brain_credentials(*storage_, "u1", store_).ok());
  EXPECT_EQ(entry("u1"), std::nullopt);
  EXPECT_EQ(row("u1"), (Row{0, std::nullopt, std::nullopt}));
  // Deleting an entry that is not there is still success; a failing store is ignored.
  EXPECT_TRUE(delete_brain_credentials_entry("u1", store_).ok());
  store_.set_failing(true);
  EXPECT_FALSE(delete_brain_credentials_entry("u1", store_).ok());
  EXPECT_TRUE(clear_saved_brain_credentials(*storage_, "u1", store_).ok());
}

}  // namespace
}  // namespace zyq::keys
