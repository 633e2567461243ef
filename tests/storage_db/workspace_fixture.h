/*
 * Gives each test its own temporary data folder and an app state whose storage uses that folder
 * and key kKeyA. Tests activate a user's workspace through activate or activate_ok, then reach the
 * active workspace database through open_workspace or exec. Notices reported during activation
 * pile up in notices.
 */
#pragma once
// A state with its own data folder and key, and helpers to build workspace files.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "storage/db/workspace_db.h"
#include "storage_test_util.h"

namespace zyq::testing_support {

class WorkspaceTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so dir exists before state reads dir.path().
  WorkspaceTest()
      : state(make_app_state(BrainApiConfig{}, "", make_app_storage(dir.path(), kKeyA))) {}

  std::filesystem::path workspace_path(const std::string& user) const {
    return dir.path() / workspace_db_file_name(user);
  }

  Status activate(const std::string& user) {
    return activate_brain_workspace(*state, user, [this](InterruptedRunNotice n) {
      notices.push_back(std::move(n));
    });
  }

  void activate_ok(const std::string& user) {
    auto st = activate(user);
    ASSERT_TRUE(st.ok()) << st.error().full();
  }

  // On failure this records a non-fatal failure and returns an empty connection, so the test keeps
  // running.
  DbConnection open_workspace() {
    auto db = open_active_workspace_db(state->storage);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full());
    return db.ok() ? std::move(db).value() : DbConnection();
  }

  void exec(const std::string& sql) {
    auto db = open_workspace();
    auto st = db.exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().full() << "\n" << sql;
  }

  std::optional<std::string> workspace_user() { return state->workspace_user_id->get(); }

  TempDir dir;
  std::shared_ptr<AppState> state;
  std::vector<InterruptedRunNotice> notices;
};

}  // namespace zyq::testing_support
