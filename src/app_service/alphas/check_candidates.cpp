/*
 * Reads and writes the `alphas` rows the qualified check works on. Each function opens its own
 * connection through BoundWorkspace, so work stays in the workspace the job started in. Both
 * candidate selectors reuse the local list's filter builder. Their values are bound by
 * bind_dynamic_params, so the value list must match the statement's placeholders in number and
 * order.
 */
#include "app_service/alphas/check_candidates.h"

#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"

namespace zyq::alphas {
namespace {

// Collects column 0 of every row in the statement's order; an empty vector when nothing matches.
Result<std::vector<std::string>> select_ids(const BoundWorkspace& ws, const std::string& sql,
                                            const std::vector<SqlValue>& values) {
  ZYQ_TRY(auto db, ws.open());
  ZYQ_TRY(auto stmt, db.prepare(sql));
  ZYQ_TRY_STATUS(bind_dynamic_params(stmt, values));
  std::vector<std::string> ids;
  while (true) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    ids.push_back(stmt.text(0));
  }
  return ids;
}

}  // namespace

Result<std::vector<std::string>> select_check_candidates_full(const BoundWorkspace& ws,
                                                              const LocalAlphaListQuery& query) {
  // With no filter set, `filter.where` is empty and the query reads the whole table.
  const SqlFilter filter = build_local_alpha_filter(query);
  return select_ids(ws,
                    "\n            SELECT alpha_id\n            FROM alphas\n            " +
                        filter.where + "\n            " + build_local_alpha_order_by(query) +
                        "\n            ",
                    filter.values);
}

Result<std::vector<std::string>> select_check_candidates_fast(const BoundWorkspace& ws,
                                                              const LocalAlphaListQuery& query) {
  LocalAlphaListQuery qualified = query;
  // The caller's category is overwritten, so the qualified rule and its parameters always come
  // first in the filter.
  qualified.category = "qualified";
  SqlFilter filter = build_local_alpha_filter(qualified);
  // Appended last because its placeholder comes after every placeholder of filter.where in the SQL
  // text.
  filter.values.emplace_back(kSelfCorrelationLimit);
  // The text starts with "AND" right after filter.where, which the forced category always makes
  // non-empty ("WHERE …").
  return select_ids(
      ws,
      "\n            SELECT alpha_id\n            FROM alphas\n            " + filter.where +
          "\n              AND (\n                    self_correlation IS NULL\n"
          "                    OR self_correlation < ?\n"
          "                    OR submission_override = 1\n                  )\n"
          "            ORDER BY COALESCE(date_created, '') DESC, alpha_id DESC\n            ",
      filter.values);
}

Result<std::optional<double>> load_alpha_sharpe(const BoundWorkspace& ws,
                                                const std::string& alpha_id) {
  ZYQ_TRY(auto db, ws.open());
  // COALESCE takes is_sharpe unless it is NULL, then falls back to sharpe.
  ZYQ_TRY(auto stmt,
          db.prepare("SELECT COALESCE(is_sharpe, sharpe) FROM alphas WHERE alpha_id = ?1"));
  stmt.bind_text(1, alpha_id);
  ZYQ_TRY(bool row, stmt.step());
  // A missing row gives the same empty answer as a row whose Sharpe columns are both NULL.
  if (!row) return std::optional<double>{};
  return stmt.opt_real(0);
}

Status save_self_correlation_result(const BoundWorkspace& ws,
                                    const std::vector<SelfCorrelationResult>& results,
                                    const Clock& clock) {
  // An empty batch opens no connection and no transaction.
  if (results.empty()) return ok_status();
  ZYQ_TRY(auto db, ws.open());
  return in_transaction(db, kBeginDeferred, [&]() -> Status {
    // Taken once inside the transaction, so every row of the batch gets the same last_synced_at.
    const std::string now = db_timestamp_now(clock);
    ZYQ_TRY(
        auto stmt,
        db.prepare(
            "\n            UPDATE alphas\n            SET self_correlation = ?2,\n"
            "                submission_override = ?3,\n"
            "                submission_override_reason = ?4,\n"
            "                last_synced_at = ?5\n            WHERE alpha_id = ?1\n            "));
    for (const auto& r : results) {
      // One prepared statement serves the whole batch; reset clears the previous run before the
      // next bind.
      stmt.reset();
      stmt.bind_text(1, r.alpha_id)
          .bind_opt_double(2, r.self_correlation)
          .bind_int64(3, r.submission_override ? 1 : 0)
          .bind_opt_text(4, r.submission_override_reason)
          .bind_text(5, now);
      // A failed row returns its error out of the transaction callback, ending the batch there.
      ZYQ_TRY_STATUS(stmt.run());
    }
    return ok_status();
  });
}

}  // namespace zyq::alphas
