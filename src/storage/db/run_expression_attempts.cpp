/*
 * Bumps and resets the retry_count of run expressions in the active workspace database. Each call
 * opens its own connection. The increment and the read-back are two separate statements, so the
 * count returned is whatever the row holds at the moment of the read.
 */
#include "storage/db/run_expression_attempts.h"

#include "storage/db/app_databases.h"

namespace zyq {

Result<std::int64_t> add_run_expression_attempt(const AppStorage& storage,
                                                std::string_view expression_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(
      auto update,
      db.prepare("UPDATE step_run_expressions SET retry_count = retry_count + 1 WHERE id = ?1"));
  update.bind_text(1, expression_id);
  ZYQ_TRY_STATUS(update.run());
  ZYQ_TRY(auto read, db.prepare("SELECT retry_count FROM step_run_expressions WHERE id = ?1"));
  read.bind_text(1, expression_id);
  ZYQ_TRY(bool row, read.step());
  // An unknown id updates nothing and yields no row, so the result is 0.
  return row ? read.int64(0) : 0;
}

Status reset_run_expression_attempts(const AppStorage& storage, std::string_view run_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  // The retry_count <> 0 filter skips rows that already hold zero, so those rows are not
  // rewritten.
  ZYQ_TRY(auto update,
          db.prepare("UPDATE step_run_expressions SET retry_count = 0 WHERE run_id = ?1 AND "
                     "status IN ('pending', 'submit_retry') AND retry_count <> 0"));
  update.bind_text(1, run_id);
  return update.run();
}

}  // namespace zyq
