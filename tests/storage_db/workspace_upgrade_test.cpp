/*
 * Checks that activating a workspace brings an older file up to date, whether its step_runs layout
 * is older or the current hash-version marker is missing. Missing columns are added and filled,
 * consumption hashes are recomputed, and expression hashes in three tables are redone. The marker
 * is then stored in app_meta and three step_runs indexes are created. Each file is written with
 * schema_without plus the shared kOldRows. Further tests cover a file already at the marker, a
 * failed rehash, a new workspace and consumption_scope_key.
 */
#include <gtest/gtest.h>

#include "base/expression_hash.h"
#include "storage/db/workspace_upgrade.h"
#include "workspace_fixture.h"

namespace zyq {
namespace {

using namespace testing_support;

// The six step_runs columns the upgrade may need to add; each case removes some of them, and every
// case expects all six afterwards.
const std::vector<std::string> kUpgradeColumns = {
    "total_qualified",           "total_unqualified",
    "current_expression",        "current_expression_status",
    "current_expression_updated_at", "consumption_scope_hash"};

// The current schema with the given step_runs columns left out: the older layouts.
std::string schema_without(const std::vector<std::string>& columns) {
  std::string schema(kWorkspaceSchemaSql);
  for (const auto& column : columns) {
    // The two-space indent and trailing blank match one whole declaration, so "current_expression"
    // does not hit "current_expression_status"; the erase then drops that line through its
    // newline.
    const std::string start = "  " + column + " ";
    auto pos = schema.find(start);
    EXPECT_NE(pos, std::string::npos) << column;
    schema.erase(pos, schema.find('\n', pos) + 1 - pos);
  }
  // Lets the shared rows below leave the column out where the layout has it.
  const std::string declared = "  consumption_scope_hash TEXT NOT NULL,";
  if (auto pos = schema.find(declared); pos != std::string::npos) {
    schema.replace(pos, declared.size(), "  consumption_scope_hash TEXT NOT NULL DEFAULT 'old',");
  }
  return schema;
}

// Rows every layout can hold; hashes as an older rule wrote them.
const char* kOldRows = R"SQL(
INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe,
  instrument_type, neutralization, scope_hash, n_jobs, max_run, status, created_at, updated_at)
VALUES
  ('r1', 'step1', 's', 'd', 'USA', 1, 'TOP3000', 'EQUITY', 'SUBINDUSTRY', 'abc', 1, 1, 'completed', 't1', 't1'),
  ('r2', 'step2', 's', 'd', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'k', 1, 1, 'completed', 't2', 't2'),
  ('r3', 'custom', 's', 'd', 'CHN', -1, 'TOP500', 'EQUITY', 'NONE', 'z', 1, 1, 'completed', 't3', 't3'),
  ('r4', 'step3', 's', 'd', 'USA', 1, 'TOP3000', 'EQUITY', 'SECTOR', 'q', 1, 1, 'completed', 't4', 't4');
INSERT INTO expressions VALUES ('s:000001', 's', 'st', 'd', 'rank( close )', 'stale', 1, 5, 't');
INSERT INTO step_run_expressions (id, run_id, scope_hash, expression, expression_hash, sequence_no,
  status, created_at, updated_at) VALUES ('e1', 'r1', 's', 'rank(close)
', 'stale', 1, 'completed', 't', 't');
INSERT INTO alphas (alpha_id, expression, expression_hash, last_synced_at)
  VALUES ('A1b2C3', 'rank(' || char(12288) || 'close)', 'stale', 't');
)SQL";

// Expected keys for r1 to r4 in id order: step1 and custom rows use all seven parts, while step2
// and step3 rows keep only step, scope hash and neutralization, as in "step2:k:MARKET" for r2.
const std::vector<std::string> kConsumptionKeys = {
    "step1:abc:USA:1:TOP3000:EQUITY:SUBINDUSTRY", "step2:k:MARKET", "custom:z:CHN:-1:TOP500:EQUITY:NONE",
    "step3:q:SECTOR"};

struct UpgradeCase {
  const char* name;
  std::vector<std::string> missing_columns;
  const char* marker_sql;  // extra statements before the activation
};

class WorkspaceUpgrade : public WorkspaceTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(WorkspaceUpgrade, BringsAnOlderFileUpToDate) {
  const auto& c = GetParam();
  // Writes the file with kKeyA, the same key the fixture's storage uses, so activation can open
  // it.
  exec_with_key(workspace_path("u"), kKeyA,
                schema_without(c.missing_columns) + kOldRows + c.marker_sql);
  activate_ok("u");
  auto db = open_workspace();

  auto names = query_rows(db, "SELECT name FROM pragma_table_info('step_runs')");
  for (const auto& column : kUpgradeColumns) {
    EXPECT_NE(std::find(names.begin(), names.end(), column), names.end()) << column;
  }
  // The current layout keeps the declared order: added columns go to the end.
  EXPECT_EQ(names.size(), 30u);
  // r1 was inserted without the new totals; they come back as 0, and current_expression stays
  // null.
  EXPECT_EQ(query_rows(db, "SELECT total_qualified, total_unqualified, current_expression FROM "
                           "step_runs WHERE id = 'r1'"),
            (std::vector<std::string>{"0|0|<null>"}));
  std::vector<std::string> expected;
  for (const auto& key : kConsumptionKeys) expected.push_back(expression_hash(key));
  // Recomputed for every row, including current layouts where the column held the 'old' default.
  EXPECT_EQ(query_rows(db, "SELECT consumption_scope_hash FROM step_runs ORDER BY id"), expected);
  // Whitespace differences (blank, line break, U+3000) hash alike.
  for (const char* table : {"expressions", "step_run_expressions", "alphas"}) {
    // Each table started with a 'stale' hash for its own spelling of rank(close), so all three
    // ending on one value shows every row was rehashed.
    EXPECT_EQ(query_text(db, std::string("SELECT expression_hash FROM ") + table),
              "1888d68ad1ce5f78")
        << table;
  }
  EXPECT_EQ(query_text(db, "SELECT value FROM app_meta WHERE key = 'temp_expression_hash_version'"),
            "2026-05-normalized-v3");
  EXPECT_EQ(query_text(db, "SELECT COUNT(1) FROM sqlite_master WHERE name IN "
                           "('idx_step_runs_consumption_scope_status', 'idx_step_runs_status', "
                           "'idx_step_runs_created_at')"),
            "3");
}

// Every layout runs the full upgrade; the last three keep all columns and differ only in the
// marker: none, empty or older.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WorkspaceUpgrade,
    ::testing::Values(UpgradeCase{"all_six_missing", kUpgradeColumns, ""},
                      UpgradeCase{"two_missing", {"total_qualified", "current_expression"}, ""},
                      UpgradeCase{"consumption_missing", {"consumption_scope_hash"}, ""},
                      UpgradeCase{"current_layout_without_marker", {}, ""},
                      UpgradeCase{"empty_marker", {},
                                  "INSERT INTO app_meta VALUES "
                                  "('temp_expression_hash_version', '');"},
                      UpgradeCase{"older_marker", {},
                                  "INSERT INTO app_meta VALUES "
                                  "('temp_expression_hash_version', '2025-old');"}),
    [](const auto& info) { return std::string(info.param.name); });

// The current marker makes activation skip the work: the stale hash, the 'kept' consumption hash
// and the missing index all survive.
TEST_F(WorkspaceTest, CompletedUpgradeOnlyReadsTheMarker) {
  exec_with_key(workspace_path("done"), kKeyA,
                schema_without({}) + kOldRows +
                    "UPDATE step_runs SET consumption_scope_hash = 'kept';"
                    "INSERT INTO app_meta VALUES ('temp_expression_hash_version', "
                    "'2026-05-normalized-v3');");
  activate_ok("done");
  auto db = open_workspace();
  EXPECT_EQ(query_text(db, "SELECT expression_hash FROM alphas"), "stale");
  EXPECT_EQ(query_text(db, "SELECT consumption_scope_hash FROM step_runs WHERE id = 'r2'"), "kept");
  EXPECT_EQ(query_text(db, "SELECT COUNT(1) FROM sqlite_master WHERE name = 'idx_step_runs_status'"),
            "0");
}

// The trigger aborts every update on alphas. The other two tables keep 'stale', so the three
// rehashes share one rolled-back transaction. The consumption hash of r2, written earlier, stays;
// no marker is stored, and the connection is in autocommit.
TEST_F(WorkspaceTest, FailedRehashRollsBackAllThreeTablesAndKeepsEarlierSteps) {
  exec_with_key(workspace_path("rb"), kKeyA,
                schema_without(kUpgradeColumns) + kOldRows +
                    "CREATE TRIGGER block BEFORE UPDATE ON alphas BEGIN "
                    "SELECT RAISE(ABORT, 'no'); END;");
  auto st = activate("rb");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to update expression_hash for alphas.A1b2C3");
  auto db = open_workspace();
  EXPECT_EQ(query_text(db, "SELECT expression_hash FROM expressions"), "stale");
  EXPECT_EQ(query_text(db, "SELECT expression_hash FROM step_run_expressions"), "stale");
  EXPECT_EQ(query_text(db, "SELECT consumption_scope_hash FROM step_runs WHERE id = 'r2'"),
            expression_hash("step2:k:MARKET"));
  EXPECT_EQ(query_text(db, "SELECT COUNT(1) FROM app_meta"), "0");
  EXPECT_TRUE(db.autocommit());
}

// No file was written for this user, so activation builds a fresh one; with no rows to rehash, it
// still records the marker.
TEST_F(WorkspaceTest, EmptyTablesCompleteTheUpgrade) {
  activate_ok("empty");
  auto db = open_workspace();
  EXPECT_EQ(query_text(db, "SELECT value FROM app_meta"), "2026-05-normalized-v3");
}

// step1 and unknown names get the full key, step2 and step3 the short one. The match is
// case-sensitive, so "Step2" gets the full key, and the delay -3 appears as "-3".
TEST(ConsumptionScopeKey, FollowsTheStepTemplates) {
  struct Row {
    const char* step;
    const char* key;
  };
  for (const Row& row : {Row{"step1", "step1:h:R:-3:U:I:N"}, Row{"step2", "step2:h:N"},
                         Row{"step3", "step3:h:N"}, Row{"Step2", "Step2:h:R:-3:U:I:N"}}) {
    EXPECT_EQ(consumption_scope_key(row.step, "h", "R", -3, "U", "I", "N"), row.key);
  }
}

}  // namespace
}  // namespace zyq
