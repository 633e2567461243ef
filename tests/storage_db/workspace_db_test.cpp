/*
 * Tests opening and activating per-user workspace databases. Activation maps the user id to an
 * encrypted file, creates or upgrades the schema, and recovers runs left active, while the fixture
 * records the active user and any notices. The cases cover file naming, refusal without an active
 * workspace, a poisoned slot lock, first creation, and skipping work when the same id is activated
 * again. They also cover upgrades of older alphas tables, moving aside a file written with another
 * key, and retrying after a failed step. The last group checks the triggers that keep
 * has_blocking_check derived from the stored check list.
 */
#include <gtest/gtest.h>

#include "storage/db/workspace_upgrade.h"
#include "workspace_fixture.h"

namespace zyq {
namespace {

using namespace testing_support;

struct FileNameCase {
  std::string user_id;
  std::string file_name;
};

class WorkspaceFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(WorkspaceFileName, SanitisesTheUserId) {
  EXPECT_EQ(workspace_db_file_name(GetParam().user_id), GetParam().file_name);
}

// Each character other than an ASCII letter, digit, "-" or "_" becomes one "_", blanks included,
// and the id is not trimmed here. An empty id maps to "default".
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceFileName,
    ::testing::Values(FileNameCase{"4711", "workspace-4711-encrypted.db"},
                      FileNameCase{"ab.c-9", "workspace-ab_c-9-encrypted.db"},
                      FileNameCase{"a_b", "workspace-a_b-encrypted.db"},
                      FileNameCase{"a.b", "workspace-a_b-encrypted.db"},
                      FileNameCase{" 42 ", "workspace-_42_-encrypted.db"},
                      // Two Chinese characters, a blank and 7: one "_" per character.
                      FileNameCase{"\xE5\xB7\xA5\xE4\xBD\x9C 7", "workspace-___7-encrypted.db"},
                      FileNameCase{"../x", "workspace-___x-encrypted.db"},
                      FileNameCase{"", "workspace-default-encrypted.db"}));

TEST_F(WorkspaceTest, NoActiveWorkspaceRefusesWithTheChineseText) {
  auto db = open_active_workspace_db(state->storage);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "当前 Brain 账号工作区未初始化，请先完成 Brain 登录");
}

TEST_F(WorkspaceTest, UnusableSlotLockIsReported) {
  // With the slot lock poisoned, opening and activating both stop at the lock with the same
  // message.
  state->storage.active_workspace->poison_for_test();
  EXPECT_EQ(open_active_workspace_db(state->storage).error().message(),
            "failed to lock active workspace");
  EXPECT_EQ(activate("u1").error().message(), "failed to lock active workspace");
}

TEST_F(WorkspaceTest, FirstActivationCreatesTheWholeSchema) {
  // The file name keeps the blanks as "_", while the recorded user is trimmed to "42".
  activate_ok(" 42 ");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "workspace-_42_-encrypted.db"));
  EXPECT_EQ(workspace_user(), std::optional<std::string>("42"));
  auto db = open_workspace();
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"alpha_pnl_series_cache", "alphas", "app_meta", "expressions",
                                      "step_run_expressions", "step_runs"}));
  // The ESCAPE clause makes "_" literal, so only names beginning with "idx_" are listed.
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                           "'idx\\_%' ESCAPE '\\' ORDER BY name"),
            (std::vector<std::string>{"idx_alpha_pnl_series_cache_processed",
                                      "idx_alphas_expression_hash",
                                      "idx_alphas_list_figures",
                                      "idx_alphas_list_region",
                                      "idx_alphas_settings_expression",
                                      "idx_alphas_stats_overview",
                                      "idx_alphas_stats_parameters",
                                      "idx_alphas_status_stage_created",
                                      "idx_expressions_scope_expr", "idx_expressions_scope_seq",
                                      "idx_step_run_expressions_run_status_seq",
                                      "idx_step_run_expressions_scope_expr",
                                      "idx_step_runs_consumption_scope_status",
                                      "idx_step_runs_created_at", "idx_step_runs_scope_status",
                                      "idx_step_runs_status"}));
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  // The upgrade marker is written on first creation as well.
  EXPECT_EQ(query_text(db, "SELECT value FROM app_meta WHERE key = 'temp_expression_hash_version'"),
            "2026-05-normalized-v3");
  EXPECT_TRUE(notices.empty());
}

TEST_F(WorkspaceTest, SameUserAgainTouchesNoDatabaseButOtherSpellingsRunInFull) {
  activate_ok("abc");
  // Changing the marker shows whether the next activation runs the upgrade.
  exec("UPDATE app_meta SET value = 'older' WHERE key = 'temp_expression_hash_version'");
  activate_ok("abc");  // same bytes: no upgrade
  {
    auto db = open_workspace();
    // The marker still reads "older", so the repeated activation skipped the upgrade.
    EXPECT_EQ(query_text(db, "SELECT value FROM app_meta WHERE key = 'temp_expression_hash_version'"),
              "older");
  }
  struct Other {
    std::string id, trimmed, file;
  };
  // "ABC" and " abc" differ from "abc" byte for byte, so each gets its own file and a full
  // activation, even though " abc" is recorded as the trimmed "abc".
  for (const Other& other : {Other{"ABC", "ABC", "workspace-ABC-encrypted.db"},
                             Other{" abc", "abc", "workspace-_abc-encrypted.db"}}) {
    activate_ok(other.id);
    EXPECT_EQ(workspace_user(), std::optional<std::string>(other.trimmed));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / other.file));
  }
  // Back to "abc" from another workspace: the upgrade runs again.
  activate_ok("abc");
  auto db = open_workspace();
  // The marker is back at its current value, so the upgrade ran again.
  EXPECT_EQ(query_text(db, "SELECT value FROM app_meta WHERE key = 'temp_expression_hash_version'"),
            "2026-05-normalized-v3");
}

TEST_F(WorkspaceTest, OlderAlphasTableGainsTheOverrideColumns) {
  const auto path = workspace_path("old");
  // The current declaration without the two override columns.
  std::string schema(kWorkspaceSchemaSql);
  for (const char* line : {"  submission_override INTEGER NOT NULL DEFAULT 0,\n",
                           "  submission_override_reason TEXT,\n"}) {
    // If the declaration changes and a line is no longer found, the ASSERT stops the test instead
    // of building a wrong schema.
    auto pos = schema.find(line);
    ASSERT_NE(pos, std::string::npos);
    schema.erase(pos, std::string(line).size());
  }
  exec_with_key(path, kKeyA,
                schema + "INSERT INTO alphas (alpha_id, expression, expression_hash, "
                         "last_synced_at) VALUES ('A1', 'rank(close)', 'x', 't');");
  activate_ok("old");
  auto db = open_workspace();
  // The added columns take their defaults on the existing row: 0 and NULL.
  EXPECT_EQ(query_rows(db, "SELECT submission_override, submission_override_reason FROM alphas"),
            (std::vector<std::string>{"0|<null>"}));
}

TEST_F(WorkspaceTest, ForeignKeyWorkspaceIsMovedAsideAndRecreated) {
  const auto path = workspace_path("u9");
  // The file is written with kKeyB, but activation uses kKeyA, so it cannot be read.
  exec_with_key(path, kKeyB, "CREATE TABLE mine(v); INSERT INTO mine VALUES('old data');");
  activate_ok("u9");
  // The unreadable file is renamed with an ".unreadable-" suffix and kept, and exactly one such
  // copy exists.
  EXPECT_EQ(names_starting_with(dir.path(), "workspace-u9-encrypted.db.unreadable-").size(), 1u);
  auto db = open_workspace();
  // The database that replaces it has the full schema and no runs.
  EXPECT_EQ(query_text(db, "SELECT COUNT(1) FROM step_runs"), "0");
}

// A failing statement installed as a trigger makes one step of the activation fail.
TEST_F(WorkspaceTest, FailedUpgradeOrRecoveryIsRetriedByTheNextActivation) {
  struct Case {
    const char* name;
    const char* trigger;
  };
  // The "upgrade" case empties app_meta and blocks inserts into it, so writing the marker fails.
  // The "recovery" case blocks updates to step_runs, so stopping the running run fails.
  const Case cases[] = {
      {"upgrade", "DELETE FROM app_meta; CREATE TRIGGER block BEFORE INSERT ON app_meta BEGIN "
                  "SELECT RAISE(ABORT, 'blocked marker'); END;"},
      {"recovery", "CREATE TRIGGER block BEFORE UPDATE ON step_runs BEGIN "
                   "SELECT RAISE(ABORT, 'blocked recovery'); END;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = std::string("retry-") + c.name;
    // Build the workspace once with a run left active, then arm the trigger.
    activate_ok(user);
    exec("INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe, "
         "instrument_type, neutralization, scope_hash, consumption_scope_hash, n_jobs, max_run, "
         "status, created_at, updated_at) VALUES ('r1', 'step1', 's', 'd', 'USA', 1, 'TOP3000', "
         "'EQUITY', 'MARKET', 'h', 'c', 1, 1, 'running', 't0', 't0');");
    exec(c.trigger);
    // Switching to another user makes the next activation of `user` a change of user, so it cannot
    // be skipped as a repeat.
    activate_ok("someone-else");

    auto first = activate(user);
    ASSERT_FALSE(first.ok());
    // The failure carries a single error in its chain, and the previous user stays active.
    EXPECT_EQ(first.error().chain().size(), 1u);
    EXPECT_EQ(workspace_user(), std::optional<std::string>("someone-else"));

    // Same user, still not prepared: the activation runs again (and fails again).
    EXPECT_FALSE(activate(user).ok());

    exec("DROP TRIGGER block");
    // With the trigger dropped, the same activation completes: r1 is stopped and the marker row is
    // written.
    activate_ok(user);
    EXPECT_EQ(workspace_user(), std::optional<std::string>(user));
    auto db = open_workspace();
    EXPECT_EQ(query_text(db, "SELECT status FROM step_runs WHERE id = 'r1'"), "stopped");
    EXPECT_EQ(query_text(db, "SELECT value FROM app_meta"), "2026-05-normalized-v3");
  }
}

// Stored check lists and the has_blocking_check they give: only an exact "FAIL" of a
// named check other than SELF_CORRELATION blocks, and an unreadable text never fails a write.
struct CheckListCase {
  const char* name;
  const char* checks_sql;  // an SQL value
  // The expected has_blocking_check, 0 or 1; 1 - blocking gives the opposite verdict used in the
  // writes below.
  int blocking;
};
// "escaped-fail" blocks because its JSON escape parses to "FAIL", while "lower-case" does not,
// since the match is exact. In "texts-in-the-list" the bare string is skipped and the object gives
// the 1. A top-level object, JSON null, SQL NULL and broken JSON all give 0.
const CheckListCase kCheckLists[] = {
    {"passing", R"('[{"name":"LOW_SHARPE","result":"PASS"}]')", 0},
    {"failing",
     R"('[{"name":"LOW_SHARPE","result":"PASS"},{"name":"HIGH_TURNOVER","result":"FAIL"}]')", 1},
    {"self-correlation-only", R"('[{"name":"SELF_CORRELATION","result":"FAIL"}]')", 0},
    {"escaped-fail", R"('[{"name":"LOW_SHARPE","result":"\u0046AIL"}]')", 1},
    {"lower-case", R"('[{"name":"LOW_SHARPE","result":"fail"}]')", 0},
    {"nameless", R"('[{"result":"FAIL"}]')", 0},
    {"fail-as-a-name", R"('[{"name":"FAIL","result":"PASS"}]')", 0},
    {"json-null", "'null'", 0},
    {"column-null", "NULL", 0},
    {"not-json", "'FAIL ['", 0},
    {"texts-in-the-list", R"('["FAIL",{"name":"X","result":"FAIL"}]')", 1},
    {"an-object", R"('{"name":"X","result":"FAIL"}')", 0},
};

class AlphaBlockingCheck : public WorkspaceTest {
 protected:
  std::string flag(DbConnection& db, const std::string& id) {
    // The id is spliced into the SQL as text; the case names contain no quotes.
    return query_text(db, "SELECT has_blocking_check FROM alphas WHERE alpha_id = '" + id + "'");
  }
};

TEST_F(AlphaBlockingCheck, EveryKindOfWriteKeepsTheFlagDerived) {
  activate_ok("flags");
  auto db = open_workspace();
  for (const auto& c : kCheckLists) {
    SCOPED_TRACE(c.name);
    const std::string id = c.name;
    const std::string expected = std::to_string(c.blocking);
    const std::string other = std::to_string(1 - c.blocking);
    ASSERT_TRUE(
        db.exec("INSERT INTO alphas (alpha_id, expression, expression_hash, is_checks_json, "
                "last_synced_at) VALUES ('" +
                id + "', 'x', 'h', " + c.checks_sql + ", 't')")
            .ok());
    EXPECT_EQ(flag(db, id), expected) << "insert";
    // A list rewritten to the other verdict and back, as a synchronisation does.
    const char* opposite = c.blocking ? R"('[{"name":"LOW_SHARPE","result":"PASS"}]')"
                                      : R"('[{"name":"LOW_SHARPE","result":"FAIL"}]')";
    ASSERT_TRUE(db.exec(std::string("UPDATE alphas SET is_checks_json = ") + opposite +
                        " WHERE alpha_id = '" + id + "'")
                    .ok());
    EXPECT_EQ(flag(db, id), other) << "update to the other verdict";
    ASSERT_TRUE(
        db.exec("INSERT INTO alphas (alpha_id, expression, expression_hash, is_checks_json, "
                "last_synced_at) VALUES ('" +
                id + "', 'x', 'h', " + c.checks_sql +
                ", 't2') ON CONFLICT(alpha_id) DO UPDATE SET is_checks_json = "
                "excluded.is_checks_json")
            .ok());
    EXPECT_EQ(flag(db, id), expected) << "upsert back";
    // Writes that leave the list alone, or set the flag itself, keep the derived value.
    ASSERT_TRUE(
        db.exec("UPDATE alphas SET self_correlation = 0.5 WHERE alpha_id = '" + id + "'").ok());
    EXPECT_EQ(flag(db, id), expected) << "other column";
    ASSERT_TRUE(db.exec("UPDATE alphas SET has_blocking_check = " + other + " WHERE alpha_id = '" +
                        id + "'")
                    .ok());
    EXPECT_EQ(flag(db, id), expected) << "flag written directly";
    // A new row inserted with the wrong flag gets the flag from its own check list. The "-told"
    // suffix keeps it apart from the row above.
    ASSERT_TRUE(
        db.exec("INSERT INTO alphas (alpha_id, expression, expression_hash, is_checks_json, "
                "has_blocking_check, last_synced_at) VALUES ('" +
                id + "-told', 'x', 'h', " + c.checks_sql + ", " + other + ", 't')")
            .ok());
    EXPECT_EQ(flag(db, id + "-told"), expected) << "insert with a wrong flag";
  }
}

TEST_F(AlphaBlockingCheck, OlderAlphasTableGainsTheFlagForItsRows) {
  std::string schema(kWorkspaceSchemaSql);
  // The line carries the comma before it, so removing it leaves the remaining column list
  // well-formed.
  const std::string line = ",\n  has_blocking_check INTEGER NOT NULL DEFAULT 0";
  auto pos = schema.find(line);
  ASSERT_NE(pos, std::string::npos);
  schema.erase(pos, line.size());
  for (const auto& c : kCheckLists) {
    // One row per check-list case goes into the old table before the first activation.
    schema += std::string(
                  "INSERT INTO alphas (alpha_id, expression, expression_hash, "
                  "is_checks_json, last_synced_at) VALUES ('") +
              c.name + "', 'x', 'h', " + c.checks_sql + ", 't');";
  }
  exec_with_key(workspace_path("old-flags"), kKeyA, schema);
  activate_ok("old-flags");
  auto db = open_workspace();
  for (const auto& c : kCheckLists)
    EXPECT_EQ(flag(db, c.name), std::to_string(c.blocking)) << c.name;
  // The triggers exist from then on.
  exec(
      R"(UPDATE alphas SET is_checks_json = '[{"name":"X","result":"FAIL"}]' WHERE alpha_id = 'passing')");
  // The passing row now holds a FAIL, so its flag turns to 1.
  EXPECT_EQ(flag(db, "passing"), "1");
}

}  // namespace
}  // namespace zyq
