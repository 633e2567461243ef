#pragma once
// The installation's bootstrap database: `brain_users` and `bootstrap_meta`.

#include <string_view>

#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

extern const std::string_view kBootstrapSchemaSql;

// Runs the bootstrap schema batch (idempotent) on an open connection.
Status apply_bootstrap_schema(DbConnection& db);

}  // namespace zyq
