// Recording signed-in users in the bootstrap database and installing their session.

#include "wqb/client/user_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "brain_client/brain_test_env.h"
#include "storage/db/app_databases.h"
#include "storage/db/bootstrap_db.h"
#include "storage/keys/brain_credentials.h"
#include "storage/secure_store/memory_secure_store.h"
#include "wqb/session/session_manager.h"

namespace zyq {
namespace {

// Each test gets a fresh directory holding app storage with the bootstrap schema applied, plus its
// own fake brain environment.
class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the random seed and the test name gives each test a directory of its own, which
    // differs between runs with different seeds.
    dir_ =
        std::filesystem::temp_directory_path() /
        ("brain-user-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that used the same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    storage_ = make_app_storage(dir_, std::string(64, 'a'));
    auto db = open_bootstrap_db(storage_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    ASSERT_TRUE(apply_bootstrap_schema(*db).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Opens a new connection on each call and returns the first column of the first row, with SQL
  // NULL turned into the text "NULL" so an absent value can be told apart from an empty string.
  std::string column(const std::string& sql) {
    auto db = open_bootstrap_db(storage_);
    auto st = db->prepare(sql);
    EXPECT_TRUE(st.ok());
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row);
    return st->is_null(0) ? "NULL" : st->text(0);
  }

  testing::BrainTestEnv env_;
  std::filesystem::path dir_;
  AppStorage storage_;
};

// A first sign-in stores the raw auth answer and the profile, leaves the saved-credential columns
// at 0 and NULL, and installs the session in the client's session manager.
TEST_F(UserStoreTest, FirstSignInWritesTheRowAndInstallsTheSession) {
  auto r = login_and_store_user(env_.client, storage_, "user@example.com", "secret");
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto* user = std::get_if<AuthenticatedBrainUser>(&*r);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->stored_user.brain_user_id, "UX12345");
  EXPECT_EQ(user->stored_user.email, "user@example.com");
  // On a first sign-in both timestamps come from the same moment.
  EXPECT_EQ(user->stored_user.last_authenticated_at, user->stored_user.last_synced_at);
  EXPECT_EQ(column("SELECT has_saved_credentials FROM brain_users"), "0");
  EXPECT_EQ(column("SELECT saved_credentials_payload FROM brain_users"), "NULL");
  EXPECT_EQ(column("SELECT permissions_json FROM brain_users"), R"(["CONSULTANT"])");
  EXPECT_EQ(column("SELECT raw_auth_json FROM brain_users"),
            R"({"userId":"UX12345","tokenExpirySeconds":14400.0,"permissions":["CONSULTANT"]})");
  EXPECT_EQ(column("SELECT address_country FROM brain_users"), "CN");

  auto current = valid_session(*env_.client.sessions);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->http_client, user->session->http_client);  // same cookie jar

  // The writer appends one member to an object that is already open, so the test supplies the
  // braces; rfind at position 0 is a prefix check because the timestamps vary.
  std::string out = "{";
  write_stored_brain_user(user->stored_user, out, true);
  out += "}";
  EXPECT_EQ(
      out.rfind(
          R"({"stored_user":{"brainUserId":"UX12345","email":"user@example.com","fullName":"Test User","approved":true,"verified":true,"permissions":["CONSULTANT"],"tokenExpirySeconds":14400.0,"lastAuthenticatedAt":")",
          0),
      0u)
      << out;
}

// A later sign-in rewrites the profile columns from the new answer but leaves the saved-credential
// payload, its flag and last_verified_at as they were.
TEST_F(UserStoreTest, LaterSignInKeepsSavedCredentialColumns) {
  ASSERT_TRUE(login_and_store_user(env_.client, storage_, "user@example.com", "secret").ok());
  secure_store::MemorySecureStore store;
  ASSERT_TRUE(
      keys::save_brain_credentials(storage_, "UX12345", "user@example.com", "secret", store).ok());
  // Read after saving the credentials, so the comparisons below show the second sign-in did not
  // touch them.
  const std::string payload = column("SELECT saved_credentials_payload FROM brain_users");
  const std::string verified_at = column("SELECT last_verified_at FROM brain_users");

  // The new profile has no email, name or permissions, so the second sign-in stores them as absent
  // and the permissions as an empty list.
  fake_brain::FakeAccount changed{"user@example.com", "secret", "UX12345", {}};
  changed.profile = nlohmann::json{{"id", "UX12345"},
                                   {"verified", true},
                                   {"approved", false},
                                   {"address", nlohmann::json::object()},
                                   {"education", nlohmann::json::object()},
                                   {"auxiliary", {{"campaign", nlohmann::json::object()}}}};
  env_.brain.add_account(changed);
  auto r = login_and_store_user(env_.client, storage_, "user@example.com", "secret");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& stored = std::get<AuthenticatedBrainUser>(*r).stored_user;
  EXPECT_FALSE(stored.email);
  EXPECT_FALSE(stored.full_name);
  EXPECT_TRUE(stored.permissions.empty());
  EXPECT_EQ(column("SELECT permissions_json FROM brain_users"), "[]");
  EXPECT_EQ(column("SELECT has_saved_credentials FROM brain_users"), "1");
  EXPECT_EQ(column("SELECT saved_credentials_payload FROM brain_users"), payload);
  EXPECT_EQ(column("SELECT last_verified_at FROM brain_users"), verified_at);
}

// A face demand still returns ok, but as the biometric variant, and no user row is written.
TEST_F(UserStoreTest, FaceDemandWritesNothing) {
  env_.brain.set_face_required("user@example.com", true);
  auto r = login_and_store_user(env_.client, storage_, "user@example.com", "secret");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(std::holds_alternative<BrainLoginBiometricRequired>(*r));
  EXPECT_EQ(column("SELECT COUNT(*) FROM brain_users"), "0");
}

// With the table dropped the write fails, its error names the table, and no session is left
// installed.
TEST_F(UserStoreTest, MissingTableFailsAndLeavesNoCurrentSession) {
  auto db = open_bootstrap_db(storage_);
  ASSERT_TRUE(db->prepare("DROP TABLE brain_users")->step().ok());
  auto r = login_and_store_user(env_.client, storage_, "user@example.com", "secret");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("brain_users"), std::string::npos) << r.error().message();
  EXPECT_FALSE(valid_session(*env_.client.sessions));
}

}  // namespace
}  // namespace zyq
