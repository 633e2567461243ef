/*
 * Writes step_runs rows, and step_run_expressions rows under them, with fixed SQL inserts. RunRow
 * carries the per-run values a test varies; the other columns are constants. insert_run_row binds
 * a RunRow's values into the row. insert_expression_row adds one expression per call, keyed by run
 * id and sequence number. Both helpers use ASSERT, so a failed prepare or insert returns only from
 * the helper, and the calling test goes on without the row.
 */
#pragma once
// Step-run rows of any step and status written straight into a workspace, for the store,
// creator and command tests that need runs in a given state without driving an executor.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "storage/db/connection.h"

namespace zyq::testing_support {

// The defaults give a stopped step1 run of scope "scope-a", consumption "consume-a" and dataset
// analyst4; tests override only the fields they need.
struct RunRow {
  std::string id;
  std::string step_name = "step1";
  std::string status = "stopped";
  std::string created_at = "2026-05-08T03:04:05Z";
  std::string scope_hash = "scope-a";
  std::string consumption = "consume-a";
  std::string dataset_id = "analyst4";
};

// Fills max_run and total_generated with 10 and current_stage with "dispatching", whatever the
// status.
inline void insert_run_row(DbConnection& db, const RunRow& r) {
  auto stmt = db.prepare(
      "INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe, "
      "instrument_type, "
      "neutralization, scope_hash, consumption_scope_hash, n_jobs, max_run, status, current_stage, "
      "total_generated, created_at, updated_at) VALUES (?1, ?2, 'strategy', ?7, 'USA', 1, "
      "'TOP3000', 'EQUITY', "
      "'SUBINDUSTRY', ?3, ?4, 1, 10, ?5, 'dispatching', 10, ?6, ?6)");
  ASSERT_TRUE(stmt.ok());
  stmt->bind_text(1, r.id)
      .bind_text(2, r.step_name)
      .bind_text(3, r.scope_hash)
      .bind_text(4, r.consumption)
      .bind_text(5, r.status)
      .bind_text(6, r.created_at)
      .bind_text(7, r.dataset_id);
  auto st = stmt->run();
  ASSERT_TRUE(st.ok()) << st.error().full();
}

// The id is "<run>:<seq>". An empty hash becomes "h<seq>", so the same sequence number gives the
// same hash in every run unless a hash is passed.
inline void insert_expression_row(DbConnection& db, const std::string& run_id,
                                  std::uint64_t sequence_no, const std::string& status,
                                  const std::string& hash = "") {
  auto stmt = db.prepare(
      "INSERT INTO step_run_expressions (id, run_id, scope_hash, expression, expression_hash, "
      "decay, sequence_no, "
      "status, created_at, updated_at) VALUES (?1, ?2, 'scope-a', ?3, ?4, 5, ?5, ?6, 't', 't')");
  ASSERT_TRUE(stmt.ok());
  // The sequence number is used both as text (id, expression, hash) and as an integer column.
  const std::string seq = std::to_string(sequence_no);
  stmt->bind_text(1, run_id + ":" + seq)
      .bind_text(2, run_id)
      .bind_text(3, "rank(x" + seq + ")")
      .bind_text(4, hash.empty() ? "h" + seq : hash)
      .bind_int64(5, static_cast<std::int64_t>(sequence_no))
      .bind_text(6, status);
  auto st = stmt->run();
  ASSERT_TRUE(st.ok()) << st.error().full();
}

}  // namespace zyq::testing_support
