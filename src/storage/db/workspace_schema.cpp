#include "storage/db/workspace_db.h"

namespace zyq {

const std::string_view kWorkspaceSchemaSql = R"SQL(PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS step_runs (
  id TEXT PRIMARY KEY,
  step_name TEXT NOT NULL,
  strategy_id TEXT NOT NULL,
  dataset_id TEXT NOT NULL,
  region TEXT NOT NULL,
  delay INTEGER NOT NULL,
  universe TEXT NOT NULL,
  instrument_type TEXT NOT NULL,
  neutralization TEXT NOT NULL,
  scope_hash TEXT NOT NULL,
  consumption_scope_hash TEXT NOT NULL,
  n_jobs INTEGER NOT NULL,
  max_run INTEGER NOT NULL,
  status TEXT NOT NULL,
  current_stage TEXT,
  total_generated INTEGER NOT NULL DEFAULT 0,
  total_scheduled INTEGER NOT NULL DEFAULT 0,
  total_running INTEGER NOT NULL DEFAULT 0,
  total_completed INTEGER NOT NULL DEFAULT 0,
  total_invalid INTEGER NOT NULL DEFAULT 0,
  total_submit_retry INTEGER NOT NULL DEFAULT 0,
  total_qualified INTEGER NOT NULL DEFAULT 0,
  total_unqualified INTEGER NOT NULL DEFAULT 0,
  cursor INTEGER NOT NULL DEFAULT 0,
  current_expression TEXT,
  current_expression_status TEXT,
  current_expression_updated_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE TABLE IF NOT EXISTS step_run_expressions (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  scope_hash TEXT NOT NULL,
  expression TEXT NOT NULL,
  expression_hash TEXT NOT NULL,
  decay INTEGER NOT NULL DEFAULT 5,
  sequence_no INTEGER NOT NULL,
  status TEXT NOT NULL,
  failure_reason TEXT,
  simulation_id TEXT,
  alpha_id TEXT,
  worker_slot TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(run_id) REFERENCES step_runs(id)
);
CREATE TABLE IF NOT EXISTS expressions (
  expression_id TEXT PRIMARY KEY,
  scope_hash TEXT NOT NULL,
  strategy_id TEXT NOT NULL,
  dataset_id TEXT NOT NULL,
  expression TEXT NOT NULL,
  expression_hash TEXT NOT NULL,
  sequence_no INTEGER NOT NULL,
  decay INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS alphas (
  alpha_id TEXT PRIMARY KEY,
  alpha_type TEXT,
  author TEXT,
  instrument_type TEXT,
  region TEXT,
  universe TEXT,
  delay INTEGER,
  decay INTEGER,
  neutralization TEXT,
  expression TEXT NOT NULL,
  expression_hash TEXT NOT NULL,
  date_created TEXT,
  date_submitted TEXT,
  date_modified TEXT,
  name TEXT,
  grade TEXT,
  color TEXT,
  tag TEXT,
  stage TEXT,
  status TEXT,
  sharpe REAL,
  fitness REAL,
  long_count INTEGER,
  short_count INTEGER,
  turnover REAL,
  returns REAL,
  margin REAL,
  drawdown REAL,
  os_sharpe REAL,
  os_fitness REAL,
  is_sharpe REAL,
  is_fitness REAL,
  is_long_count INTEGER,
  is_short_count INTEGER,
  is_turnover REAL,
  is_returns REAL,
  is_drawdown REAL,
  is_margin REAL,
  self_correlation REAL,
  submission_override INTEGER NOT NULL DEFAULT 0,
  submission_override_reason TEXT,
  tags_json TEXT,
  settings_json TEXT,
  is_checks_json TEXT,
  origin TEXT,
  last_synced_at TEXT NOT NULL,
  has_blocking_check INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS alpha_pnl_series_cache (
  alpha_id TEXT PRIMARY KEY,
  series_json TEXT NOT NULL,
  processed_at TEXT NOT NULL,
  FOREIGN KEY(alpha_id) REFERENCES alphas(alpha_id)
);
CREATE TABLE IF NOT EXISTS app_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_step_runs_scope_status ON step_runs(scope_hash, status);
CREATE INDEX IF NOT EXISTS idx_step_run_expressions_run_status_seq ON step_run_expressions(run_id, status, sequence_no);
CREATE INDEX IF NOT EXISTS idx_step_run_expressions_scope_expr ON step_run_expressions(scope_hash, expression_hash);
CREATE INDEX IF NOT EXISTS idx_expressions_scope_seq ON expressions(scope_hash, sequence_no);
CREATE INDEX IF NOT EXISTS idx_expressions_scope_expr ON expressions(scope_hash, expression_hash);
CREATE INDEX IF NOT EXISTS idx_alphas_expression_hash ON alphas(expression_hash);
CREATE INDEX IF NOT EXISTS idx_alphas_status_stage_created ON alphas(status, stage, date_created);
-- A new run leaves out the expressions its settings have an alpha for already: the
-- settings with the data set's tag and the hash, so that check reads this index alone
-- rather than every row of the library at random (a second per run on 100,000 alphas).
-- It replaces its narrower forerunner, a prefix of it.
CREATE INDEX IF NOT EXISTS idx_alphas_settings_expression ON alphas(region, universe, delay, neutralization, instrument_type, tag, expression_hash);
DROP INDEX IF EXISTS idx_alphas_region_universe_delay_neutralization;
CREATE INDEX IF NOT EXISTS idx_alpha_pnl_series_cache_processed ON alpha_pnl_series_cache(processed_at);
-- The local alpha list (brain_list_local_alphas). Every index is paid on each alpha
-- write, so two, both in date order: a sync writes alphas in date order, so their new
-- entries land together instead of on a random page each (an index in Sharpe order
-- halved the upsert rate). A page first picks its rowids from an index alone, then
-- reads those rows. The one in plain date order holds added columns and is made after
-- them (kWorkspaceListIndexSql).
-- A region with the figures most sorted on: a region's count (with a Sharpe floor) and
-- its page by date, Sharpe or fitness are read from this index alone, and without a
-- region it is the narrow copy of the library that a Sharpe count or a sort by Sharpe
-- or fitness scans instead of the table.
CREATE INDEX IF NOT EXISTS idx_alphas_list_region ON alphas(UPPER(COALESCE(region, '')), date_created, alpha_id, sharpe, fitness);
)SQL";

// ---- The local list's index in date order ----
//
// The default order, newest first, with every column a filter, a tab or a sort reads:
// the unfiltered first screen walks it and stops at the page's end, and any other page is
// one pass over its small records instead of over the table's rows, which carry
// expressions and check lists and outgrow the page cache. It replaces its narrower
// forerunner, a prefix of it.
const std::string_view kWorkspaceListIndexSql =
    R"SQL(CREATE INDEX IF NOT EXISTS idx_alphas_list_figures ON alphas(date_created, alpha_id, name, tag, region, color, grade, date_submitted, sharpe, fitness, returns, turnover, self_correlation, submission_override, is_sharpe, is_fitness, is_turnover, has_blocking_check);
DROP INDEX IF EXISTS idx_alphas_list_created;
)SQL";

// ---- The statistics' derived column and indexes ----
//
// `alphas.has_blocking_check` is 1 when the stored check list holds a failing check other
// than the self-correlation check (exact texts, as BRAIN writes them). The database derives
// it by trigger, so every writer, a plain SQL one included, keeps it right and no reader
// parses the list. A text that is not a JSON list of objects holds no readable failure.

std::string alpha_blocking_check_sql(std::string_view checks_json) {
  const std::string list = "COALESCE(" + std::string(checks_json) + ", '[]')";
  // A text with neither "FAIL" nor an escape cannot hold the value: no parse for it.
  return "CASE WHEN instr(" + list + ", 'FAIL') = 0 AND instr(" + list +
         ", '\\') = 0 THEN 0\n"
         "WHEN json_valid(" +
         list +
         ") AND EXISTS (\n"
         "SELECT 1 FROM json_each(" +
         list +
         ") AS c\n"
         "WHERE c.type = 'object'\n"
         "AND json_extract(c.value, '$.name') <> 'SELF_CORRELATION'\n"
         "AND json_extract(c.value, '$.result') = 'FAIL'\n"
         ") THEN 1 ELSE 0 END";
}

const std::string& workspace_statistics_schema_sql() {
  static const std::string sql = [] {
    const std::string derived = alpha_blocking_check_sql("NEW.is_checks_json");
    // Rewrites the row only when the flag it carries is wrong.
    const std::string body = "\nWHEN NEW.has_blocking_check IS NOT (" + derived +
                             ")\nBEGIN\nUPDATE alphas SET has_blocking_check = (" + derived +
                             ") WHERE rowid = NEW.rowid;\nEND;\n";
    std::string s;
    s += "CREATE TRIGGER IF NOT EXISTS trg_alphas_blocking_check_insert AFTER INSERT ON alphas";
    s += body;
    s += "CREATE TRIGGER IF NOT EXISTS trg_alphas_blocking_check_update AFTER UPDATE OF "
         "is_checks_json, has_blocking_check ON alphas";
    s += body;
    // Narrow covering indexes, so each statistic reads small records instead of rows with
    // their check lists and expressions, grouped in index order without a sort. Each has
    // last_synced_at after its grouping columns: a synchronisation's rows then go to (and
    // leave) a few places of the index instead of one page per row.
    s += "CREATE INDEX IF NOT EXISTS idx_alphas_stats_overview ON alphas(color, grade, "
         "date_submitted, last_synced_at, date_created, submission_override, self_correlation, "
         "is_sharpe, sharpe, is_fitness, fitness, is_turnover, turnover, has_blocking_check);\n";
    s += "CREATE INDEX IF NOT EXISTS idx_alphas_stats_parameters ON alphas(tag, region, delay, "
         "universe, neutralization, last_synced_at, is_sharpe, sharpe, is_fitness, fitness, "
         "is_turnover, turnover, has_blocking_check);\n";
    return s;
  }();
  return sql;
}

}  // namespace zyq
