/*
 * Prepares a user's workspace database on activation. It derives the file name from the user id,
 * opens the file, applies the schema and any missing alphas columns, runs the upgrade, and then
 * stops runs left active by an earlier process, notifying the caller about each of them. A shared
 * slot records the active user, the path and a prepared flag. The flag is set only after the
 * upgrade and recovery succeed, so activating the same user again skips both steps. Recovery stops
 * expressions before runs and recounts totals, all in one immediate transaction.
 */
#include "storage/db/workspace_db.h"

#include "base/white_space.h"
#include "storage/db/active_runs.h"
#include "storage/db/app_databases.h"
#include "storage/db/encrypted_db.h"
#include "storage/db/run_totals.h"
#include "storage/db/step_run_store.h"
#include "storage/db/table_columns.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"
#include "storage/db/workspace_upgrade.h"

namespace zyq {

namespace {

// Only ASCII letters, digits and '-' are kept in the file key; every other decoded code point
// becomes '_'.
bool keeps_character(std::uint32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
         cp == '-';
}

// The activation reports only the outermost message of an error.
Error outermost(const Error& error) { return Error(error.message()); }

const std::string kActiveRunsSelect =
    std::string("SELECT id FROM step_runs WHERE status IN ") + std::string(kActiveRunStatusesSql);

const std::string kStopInterruptedExpressions =
    std::string("UPDATE step_run_expressions SET status = 'stopped', updated_at = ?1 "
                "WHERE run_id IN (") +
    kActiveRunsSelect + ") AND status IN " + std::string(kOpenExpressionStatusesSql);

const std::string kStopInterruptedRuns =
    std::string("UPDATE step_runs SET status = 'stopped', "
                "current_stage = '应用已重启，上次任务已中断，可点击重跑继续', updated_at = ?1, finished_at = ?1 "
                "WHERE status IN ") +
    std::string(kActiveRunStatusesSql);

// Stops the interrupted runs and their open expressions and recounts their totals in one
// immediate transaction.
Status stop_interrupted_runs(const AppStorage& storage) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return in_transaction(db, kBeginImmediate, [&]() -> Status {
    // The ids are collected first because the run update takes them out of the active set, and
    // each one still needs a recount afterwards.
    std::vector<std::string> ids;
    {
      ZYQ_TRY(auto select, db.prepare(kActiveRunsSelect));
      for (;;) {
        ZYQ_TRY(bool row, select.step());
        if (!row) break;
        ids.push_back(select.text(0));
      }
    }
    // With no active run nothing is written and the empty transaction commits.
    if (ids.empty()) return ok_status();
    const std::string now = db_timestamp_now();
    // Expressions first: their statement finds the runs by their still-active status.
    for (const std::string& sql : {kStopInterruptedExpressions, kStopInterruptedRuns}) {
      ZYQ_TRY(auto update, db.prepare(sql));
      update.bind_text(1, now);
      ZYQ_TRY_STATUS(update.run());
    }
    // Recounting after both updates makes the totals include the expressions that were just
    // stopped.
    for (const auto& id : ids) ZYQ_TRY_STATUS(recount_run_totals(db, id, now));
    return ok_status();
  });
}

}  // namespace

std::string workspace_file_key(std::string_view brain_user_id) {
  if (brain_user_id.empty()) return "default";
  std::string key;
  key.reserve(brain_user_id.size());
  // Steps by whole UTF-8 sequences, so one multi-byte character yields a single '_': "a.é" gives
  // "a__".
  for (std::size_t i = 0; i < brain_user_id.size();) {
    std::uint32_t cp = kInvalidCodePoint;
    std::size_t len = decode_utf8_at(brain_user_id, i, cp);
    key += keeps_character(cp) ? static_cast<char>(cp) : '_';
    i += len;
  }
  return key;
}

std::string workspace_db_file_name(std::string_view brain_user_id) {
  return "workspace-" + workspace_file_key(brain_user_id) + "-encrypted.db";
}

// The missing alphas columns are added one at a time after the schema text runs, so a file whose
// alphas table lacks them gains them in place.
Status apply_workspace_schema(DbConnection& db) {
  ZYQ_TRY_STATUS(db.exec(kWorkspaceSchemaSql));
  ZYQ_TRY_STATUS(use_wal_sync_rule(db));
  ZYQ_TRY(auto names, table_column_names(db, "alphas"));
  if (!has_column(names, "submission_override")) {
    ZYQ_TRY_STATUS(
        db.exec("ALTER TABLE alphas ADD COLUMN submission_override INTEGER NOT NULL DEFAULT 0"));
  }
  if (!has_column(names, "submission_override_reason")) {
    ZYQ_TRY_STATUS(db.exec("ALTER TABLE alphas ADD COLUMN submission_override_reason TEXT"));
  }
  ZYQ_TRY_STATUS(add_alpha_blocking_check_column(db));
  ZYQ_TRY_STATUS(db.exec(kWorkspaceListIndexSql));
  return db.exec(workspace_statistics_schema_sql());
}

Status recover_interrupted_runs(const AppStorage& storage, const InterruptedRunNotifier& notify) {
  // The active runs are read before the stop, because afterwards they no longer read as active;
  // notices go out only after the stop succeeded.
  ZYQ_TRY(auto announced, list_active_runs(storage));
  ZYQ_TRY_STATUS(stop_interrupted_runs(storage));
  if (notify) {
    for (auto& run : announced) {
      notify(InterruptedRunNotice{run.step_name, run.id, run.dataset_id, run.neutralization,
                                  kInterruptedRunReason});
    }
  }
  return ok_status();
}

Status activate_brain_workspace(AppState& state, const std::string& brain_user_id,
                                const InterruptedRunNotifier& notify) {
  AppStorage& storage = state.storage;
  const std::filesystem::path path = storage.app_data_dir / workspace_db_file_name(brain_user_id);
  bool already_prepared = false;
  {
    // A missing or unusable slot fails with the lock error before any file is opened.
    if (!storage.active_workspace) return workspace_lock_error();
    ActiveWorkspaceSlot::Lock lock(*storage.active_workspace);
    if (!lock.usable()) return workspace_lock_error();
    auto& slot = lock.value();
    already_prepared = slot && slot->brain_user_id == brain_user_id && slot->prepared;
    if (!already_prepared) {
      auto db = open_storage_db(storage, path);
      if (!db.ok()) return outermost(db.error());
      if (auto st = apply_workspace_schema(*db); !st.ok()) return outermost(st.error());
      // The slot now names this user's file but stays unprepared; if the upgrade or recovery below
      // fails, the next activation repeats both.
      slot = ActiveWorkspace{brain_user_id, path, false};
    }
  }
  if (!already_prepared) {
    if (auto st = upgrade_workspace_schema(storage); !st.ok()) return outermost(st.error());
    if (auto st = recover_interrupted_runs(storage, notify); !st.ok()) {
      return outermost(st.error());
    }
    // Only now does activating the same user again skip the upgrade and the recovery.
    ActiveWorkspaceSlot::Lock lock(*storage.active_workspace);
    // The slot is checked again because the lock was released in between and another activation
    // may have replaced it; only the same user and path get marked prepared.
    if (lock.usable() && lock.value() && lock.value()->brain_user_id == brain_user_id &&
        lock.value()->db_path == path) {
      lock.value()->prepared = true;
    }
  }
  // The published user id is trimmed of surrounding white space, while the file name above was
  // derived from the id as given.
  state.workspace_user_id->set(std::string(trim_white_space(brain_user_id)));
  return ok_status();
}

}  // namespace zyq
