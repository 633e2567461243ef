/*
 * Shares one temporary workspace across a test suite. SetUpTestSuite creates app state on a
 * temporary directory and activates the user's workspace. Each SetUp clears expressions, alphas
 * and app_meta and subscribes to the event named by progress_event, parsing every payload into
 * progress until TearDown unsubscribes. The exec, count and fixture-loading helpers each open a
 * fresh connection, so they see each other's writes.
 */
#pragma once
// One encrypted workspace per test binary (keyed opens are slow); each test starts from
// empty generation tables.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app_state/app_state.h"
#include "runtime/event_hub.h"
#include "storage/db/app_databases.h"
#include "storage/db/workspace_db.h"
#include "storage_db/storage_test_util.h"

namespace zyq::testing_support {

class GenerationWorkspace : public ::testing::Test {
protected:
  // Runs once per suite, and the activation callback ignores interrupted-run notices.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    state_ = make_app_state(BrainApiConfig{}, "", make_app_storage(dir_->path(), kKeyA));
    auto st = activate_brain_workspace(*state_, "user-1", [](InterruptedRunNotice) {});
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // State is released before the directory it lives in is deleted.
  static void TearDownTestSuite() {
    state_.reset();
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    exec("DELETE FROM expressions; DELETE FROM alphas; DELETE FROM app_meta;");
    // progress_event is a virtual call resolved to the derived fixture's override, because SetUp
    // runs after construction.
    listen_id_ = events.listen(std::string(progress_event()), [this](const std::string&, const std::string& p) {
      progress.push_back(nlohmann::json::parse(p));
    });
  }
  void TearDown() override { events.unlisten(listen_id_); }

  virtual std::string_view progress_event() const { return "step2:prepare-progress"; }

  const AppStorage& storage() const { return state_->storage; }

  // On failure this records a non-fatal expectation and returns a default DbConnection, so the
  // caller keeps going.
  DbConnection open() {
    auto db = open_active_workspace_db(state_->storage);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full());
    return db.ok() ? std::move(db).value() : DbConnection();
  }

  void exec(const std::string& sql) {
    auto db = open();
    auto st = db.exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().full() << "\n" << sql;
  }

  void load_sql_fixture(const std::string& name) {
    std::ifstream in(std::string(ZYQ_FIXTURES_DIR) + "/generation/" + name);
    std::stringstream sql;
    sql << in.rdbuf();
    exec(sql.str());
  }

  // -1 marks failure, a value no COUNT query can return.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    auto n = db.query_int64(sql);
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : -1;
  }

  // at() throws if an event has no phase key.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : progress) out.push_back(p.at("phase").get<std::string>());
    return out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::shared_ptr<AppState> state_;
  EventHub events;
  std::uint64_t listen_id_ = 0;
  std::vector<nlohmann::json> progress;
};

}  // namespace zyq::testing_support
