#pragma once
// Writing BRAIN's alpha records into the `alphas` table of a workspace: one statement
// that inserts the row or rewrites every platform-derived column. The local verdict
// columns (submission_override and its reason) are never touched; self_correlation is
// cleared, so a refreshed alpha counts as not yet checked.

#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_state.h"
#include "base/clock.h"
#include "base/result.h"
#include "storage/db/connection.h"
#include "wqb/dto/alpha_item.h"

namespace zyq::alphas {

// "INSERT INTO alphas (... 44 columns ...) VALUES (?1 ... ?44) ON CONFLICT(alpha_id)
// DO UPDATE SET ..." with every column but alpha_id taking its excluded value.
const std::string& alpha_upsert_sql();

// The statement prepared once on a connection the caller holds (inside the caller's
// transaction, if any), then run once per alpha.
class AlphaRowWriter {
public:
  static Result<AlphaRowWriter> prepare(DbConnection& db);
  // `synced_at` is the row's last_synced_at text.
  Status write(const AlphaItemDto& alpha, std::string_view synced_at);

private:
  explicit AlphaRowWriter(DbStatement stmt) : stmt_(std::move(stmt)) {}
  DbStatement stmt_;
};

// One alpha into the active workspace, on a connection of its own; no transaction
// (the single statement commits by itself).
Status upsert_alpha(const AppState& state, const AlphaItemDto& alpha,
                    const Clock& clock = default_clock());

// A batch inside one "BEGIN DEFERRED" transaction on `db`: either every row is written
// or none. Each row takes the current time when it is bound.
Status upsert_alpha_batch(DbConnection& db, const std::vector<const AlphaItemDto*>& alphas,
                          const Clock& clock = default_clock());

}  // namespace zyq::alphas
