/*
 * Rolls back a transaction left open and runs one parameterless prepared statement.
 */
#include "storage/db/transaction.h"

namespace zyq {

void rollback_if_open(DbConnection& db) {
  if (!db.autocommit()) (void)db.exec("ROLLBACK");
}

Status run_statement(DbConnection& db, std::string_view sql) {
  ZYQ_TRY(auto stmt, db.prepare(sql));
  return stmt.run();
}

}  // namespace zyq
