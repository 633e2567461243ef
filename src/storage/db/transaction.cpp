#include "storage/db/transaction.h"

namespace zyq {

void rollback_if_open(DbConnection& db) {
  if (!db.autocommit()) (void)db.exec("ROLLBACK");
}

}  // namespace zyq
