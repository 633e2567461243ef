/*
 * Creates and resumes step runs. create_step_run holds the process-wide admission lock throughout:
 * it checks the concurrency limit, loads the scope's expression pool and, outside any transaction,
 * checks whether any expression is selectable. Inside an immediate transaction it recounts the
 * limit, rereads the exclusions, shuffles and cuts the pool to max_run, finds a free id and
 * inserts the run with its pending expressions. Exclusions are hashes already consumed in the
 * run's consumption scope or already present as alphas of the same settings. resume_step_run
 * rechecks the run the same way and returns its resumable expressions to pending.
 */
#include "app_service/stage_runner/run_creator.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app_service/generation/expression_pool.h"
#include "app_service/generation/text_rules.h"
#include "base/siphash13.h"
#include "http/headers.h"
#include "storage/db/active_runs.h"
#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"
#include "wqb/session/session_manager.h"

namespace zyq::stage_runner {

std::string limit_reached_message(std::string_view text, std::uint64_t limit) {
  return fill_placeholder(text, std::to_string(limit));
}

std::string no_new_expressions_message(std::string_view step_name) {
  // Steps 2 and 3 get a text that points back to the previous step. Any other step name gets the
  // general text.
  if (step_name == "step2") {
    return "二阶段暂时没有新的表达式可跑。请先回到一阶段，用相同的数据集、地区、股票池和中性化配置"
           "多跑出Alpha，"
           "再来跑二阶段。";
  }
  if (step_name == "step3") {
    return "三阶段暂时没有新的表达式可跑。请先回到二阶段，用相同的数据集、地区、股票池和中性化配置"
           "多跑出Alpha，"
           "再来跑三阶段。";
  }
  return "这组参数下已经没有新的表达式可跑了。可以继续跑出更多基础结果，或再尝试换数据集、地区、股"
         "票池和中性化配置。";
}

std::uint64_t concurrency_bound(const std::vector<std::string>& permissions) {
  // The first entry that equals "consultant", ignoring ASCII case, ends the scan with 8. Without
  // one the bound is 3.
  for (const auto& entry : permissions)
    if (http::ascii_iequals(entry, "consultant")) return 8;
  return 3;
}

Result<std::uint64_t> max_concurrent_runs(const BrainClient& client) {
  ZYQ_TRY(auto session, authorized_session(client));
  return concurrency_bound(session->permissions);
}

std::unique_lock<std::mutex> lock_run_admission() {
  // The function-local static gives one mutex for the whole process, so admissions from different
  // threads never overlap. Other processes are held back only by the database write lock.
  static std::mutex admission;
  return std::unique_lock<std::mutex>(admission);
}

namespace {

Result<std::unordered_set<std::string>> first_column_set(DbStatement& stmt) {
  std::unordered_set<std::string> out;
  for (;;) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    // Repeated values collapse in the set.
    out.insert(stmt.text(0));
  }
  return out;
}

// Neither consumed in the run's scope nor already an alpha of its settings.
bool is_selectable(const PoolExpression& entry, const std::unordered_set<std::string>& consumed,
                   const std::unordered_set<std::string>& existing) {
  return !consumed.count(entry.expression_hash) && !existing.count(entry.expression_hash);
}

}  // namespace

Result<std::unordered_set<std::string>> consumed_expression_hashes(
    DbConnection& db, std::string_view consumption_scope_hash) {
  // Built once. The status list is spliced in as SQL text, while only the scope hash is bound.
  static const std::string sql =
      std::string(
          "SELECT DISTINCT sre.expression_hash FROM step_run_expressions sre JOIN step_runs sr "
          "ON sr.id = sre.run_id WHERE sr.consumption_scope_hash = ?1 AND sre.status IN ") +
      std::string(kConsumedExpressionStatusesSql);
  ZYQ_TRY(auto stmt, db.prepare(sql));
  stmt.bind_text(1, consumption_scope_hash);
  return first_column_set(stmt);
}

Result<std::unordered_set<std::string>> existing_alpha_expression_hashes(DbConnection& db,
                                                                         const AlphaExclusion& x) {
  // No DISTINCT: the set takes the duplicates, and the planner would walk the hash index
  // for it, fetching every row.
  ZYQ_TRY(auto stmt, db.prepare("SELECT a.expression_hash FROM alphas a "
                                "WHERE (?1 IS NULL OR a.instrument_type = ?1) "
                                "AND (?2 IS NULL OR a.region = ?2) "
                                "AND (?3 IS NULL OR a.universe = ?3) "
                                "AND (?4 IS NULL OR a.delay = ?4) "
                                "AND (?5 IS NULL OR a.neutralization = ?5) "
                                "AND (?6 IS NULL OR COALESCE(a.tag, '') LIKE ?6 ESCAPE '\\')"));
  std::optional<std::string> tag_pattern;
  // The dataset id is LIKE-escaped and followed by an escaped underscore and %. Dataset "ab"
  // therefore matches tags starting with "ab_" but not "abc_", and an alpha without a tag compares
  // as '' and never matches.
  if (x.dataset_id) tag_pattern = escape_like(*x.dataset_id) + "\\_%";
  // A parameter bound as NULL makes its condition true, so an absent field does not narrow the
  // set.
  stmt.bind_opt_text(1, x.instrument_type)
      .bind_opt_text(2, x.region)
      .bind_opt_text(3, x.universe)
      .bind_opt_int64(4, x.delay ? std::optional<std::int64_t>(*x.delay) : std::nullopt)
      .bind_opt_text(5, x.neutralization)
      .bind_opt_text(6, tag_pattern);
  return first_column_set(stmt);
}

// The key hashes, in this order: the seed's 16 bytes from low to high, the hash text, a 0xFF
// separator, and the sequence number's 8 bytes from low to high. The same seed always gives the
// same order, and a different seed reorders the whole list.
std::uint64_t shuffle_sort_key(ShuffleSeed seed, const PoolExpression& entry) {
  std::string bytes;
  bytes.reserve(16 + entry.expression_hash.size() + 1 + 8);
  for (int i = 0; i < 16; ++i)
    bytes += static_cast<char>(static_cast<std::uint8_t>(seed >> (8 * i)));
  bytes += entry.expression_hash;
  bytes += static_cast<char>(0xFF);
  for (int i = 0; i < 8; ++i)
    bytes += static_cast<char>(static_cast<std::uint8_t>(entry.sequence_no >> (8 * i)));
  return siphash13_zero_key(bytes);
}

std::vector<PoolExpression> select_run_expressions(const std::vector<PoolExpression>& pool,
                                                   const std::unordered_set<std::string>& consumed,
                                                   const std::unordered_set<std::string>& existing,
                                                   std::uint64_t max_run, ShuffleSeed seed) {
  // Holds pointers into pool, which must outlive this function. The keys start at 0 and are only
  // filled when there is something to order.
  std::vector<std::pair<std::uint64_t, const PoolExpression*>> usable;
  for (const auto& entry : pool) {
    if (!is_selectable(entry, consumed, existing)) continue;
    usable.emplace_back(0, &entry);
  }
  // Zero or one entry needs no keys. stable_sort keeps pool order among equal keys, so even a key
  // tie gives a fixed result.
  if (usable.size() > 1) {
    for (auto& [key, entry] : usable) key = shuffle_sort_key(seed, *entry);
    std::stable_sort(usable.begin(), usable.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The cut comes after the shuffle, so max_run takes a random subset. max_run 0 yields an empty
  // list.
  if (usable.size() > max_run) usable.resize(static_cast<std::size_t>(max_run));
  std::vector<PoolExpression> out;
  out.reserve(usable.size());
  for (const auto& [key, entry] : usable) out.push_back(*entry);
  return out;
}

Status check_restartable(const StepRunRecord& run) {
  // Active and completed runs are refused, and every other status may restart.
  if (is_active_run_status(run.status)) return make_error(kRunActiveCannotRestart);
  if (run.status == step_run_status::kCompleted) return make_error(kCompletedRunCannotRestart);
  return ok_status();
}

namespace {

std::int64_t unix_nanos(Clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The wall clock in nanoseconds, made distinct per call: two draws at the same moment
// (or on a coarse clock) still shuffle differently.
ShuffleSeed next_seed() {
  static std::atomic<std::uint64_t> calls{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  ShuffleSeed seed = ns < 0 ? 0 : static_cast<ShuffleSeed>(ns);
  // The call counter goes into the upper 64 bits and the nanoseconds into the lower. At the same
  // instant t, the first call gives t and the second gives t + 2^64. A negative clock reading
  // counts as 0.
  return seed + (static_cast<ShuffleSeed>(calls.fetch_add(1)) << 64);
}

struct Selection {
  std::unordered_set<std::string> consumed;
  std::unordered_set<std::string> existing;
};

// Both sets are read through the given connection, so inside a transaction they reflect its
// current state.
Result<Selection> read_exclusions(DbConnection& db, const StepRunCreateRequest& r) {
  Selection s;
  ZYQ_TRY(s.consumed, consumed_expression_hashes(db, r.consumption_scope_hash));
  ZYQ_TRY(s.existing, existing_alpha_expression_hashes(
                          db, AlphaExclusion{r.instrument_type, r.region, r.universe, r.delay,
                                             r.neutralization, r.dataset_id}));
  return s;
}

Status refuse_at_limit(DbConnection& db, std::uint64_t limit, std::string_view text) {
  // Counts the active runs of this workspace database. At or above the limit the start is refused,
  // with the limit filled into the text.
  ZYQ_TRY(std::uint64_t active, count_active_step_runs(db));
  if (active >= limit) return make_error(limit_reached_message(text, limit));
  return ok_status();
}

// The prefix and the creation time in nanoseconds; a later nanosecond when that id is
// taken (a coarse or stepped clock), so two creations never collide.
Result<std::string> free_run_id(DbConnection& db, std::string_view prefix, std::int64_t nanos) {
  ZYQ_TRY(auto stmt, db.prepare("SELECT 1 FROM step_runs WHERE id = ?1"));
  // Tries prefix-nanos, then prefix-(nanos+1) and so on, until no step_runs row has that id. The
  // statement is reset and rebound on each try.
  for (;; ++nanos) {
    std::string id = std::string(prefix) + "-" + std::to_string(nanos);
    stmt.reset();
    stmt.bind_text(1, id);
    ZYQ_TRY(bool taken, stmt.step());
    if (!taken) return id;
  }
}

Status insert_run(DbConnection& db, const StepRunCreateRequest& r, const std::string& run_id,
                  const std::vector<PoolExpression>& chosen, const std::string& now) {
  // The literal values set the counters to 0 and the remaining columns to NULL, and ?19 fills both
  // timestamps. The column order of kStepRunColumnsSql must match these positions.
  static const std::string run_sql = std::string("INSERT INTO step_runs (") +
                                     std::string(kStepRunColumnsSql) +
                                     ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                                     "?13, ?14, ?15, ?16, ?17, 0, 0, 0, 0, 0, 0, "
                                     "?18, NULL, NULL, NULL, ?19, ?19, NULL)";
  // Counts above INT64_MAX are clamped instead of turning negative when stored.
  auto i64 = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
  };
  {
    ZYQ_TRY(auto stmt, db.prepare(run_sql));
    stmt.bind_text(1, run_id)
        .bind_text(2, r.step_name)
        .bind_text(3, r.strategy_id)
        .bind_text(4, r.dataset_id)
        .bind_text(5, r.region)
        .bind_int64(6, r.delay)
        .bind_text(7, r.universe)
        .bind_text(8, r.instrument_type)
        .bind_text(9, r.neutralization)
        .bind_text(10, r.scope_hash)
        .bind_text(11, r.consumption_scope_hash)
        .bind_int64(12, i64(r.n_jobs))
        .bind_int64(13, i64(r.max_run))
        .bind_text(14, r.initial_status)
        .bind_opt_text(15, r.initial_stage)
        .bind_int64(16, i64(r.total_generated))
        .bind_int64(17, i64(chosen.size()))
        .bind_int64(18, 0)
        .bind_text(19, now);
    ZYQ_TRY_STATUS(stmt.run());
  }
  ZYQ_TRY(auto insert,
          db.prepare("INSERT INTO step_run_expressions (id, run_id, scope_hash, expression, "
                     "expression_hash, decay, sequence_no, status, failure_reason, simulation_id, "
                     "alpha_id, worker_slot, retry_count, last_error, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', NULL, NULL, NULL, NULL, 0, "
                     "NULL, ?8, ?8)"));
  // Run id, scope hash and time are bound once before the loop and not rebound inside it.
  insert.bind_text(2, run_id).bind_text(3, r.scope_hash).bind_text(8, now);
  for (const auto& e : chosen) {
    insert.reset();
    insert.bind_text(1, step_run_expression_id(run_id, e.sequence_no))
        .bind_text_in_place(4, e.expression)
        .bind_text_in_place(5, e.expression_hash)
        .bind_int64(6, e.decay)
        .bind_int64(7, i64(e.sequence_no));
    ZYQ_TRY_STATUS(insert.run());
  }
  return ok_status();
}

}  // namespace

Result<CreatedStepRun> create_step_run(const AppStorage& storage,
                                       const StepRunCreateRequest& request, const Clock& clock) {
  // Held until return, across the pool load and the transaction, so creations in this process
  // never interleave.
  auto admission = lock_run_admission();
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY_STATUS(refuse_at_limit(db, request.concurrency_limit, kLimitReachedForStart));

  ZYQ_TRY(auto pool, load_expression_pool(storage, request.scope_hash));
  {
    // A hopeless creation fails here without taking the write lock; whether anything is
    // left needs no shuffle.
    ZYQ_TRY(auto outside, read_exclusions(db, request));
    // A max_run of 0 counts as nothing left, since the selection would be empty anyway.
    const bool any_left =
        request.max_run > 0 && std::any_of(pool.begin(), pool.end(), [&](const auto& entry) {
          return is_selectable(entry, outside.consumed, outside.existing);
        });
    if (!any_left) return make_error(no_new_expressions_message(request.step_name));
  }

  // kBeginImmediate takes the write lock at the start, so the count and exclusions read inside
  // hold until the insert commits.
  ZYQ_TRY(std::string run_id, in_transaction(db, kBeginImmediate, [&]() -> Result<std::string> {
            // Counted again under the write lock: another process (or a restart's own
            // transaction) may have made a run active since.
            ZYQ_TRY_STATUS(refuse_at_limit(db, request.concurrency_limit, kLimitReachedForStart));
            ZYQ_TRY(auto inside, read_exclusions(db, request));
            auto chosen = select_run_expressions(pool, inside.consumed, inside.existing,
                                                 request.max_run, next_seed());
            // The pool may have been used up between the first check and this transaction.
            if (chosen.empty()) return make_error(no_new_expressions_message(request.step_name));
            const auto now_point = clock.now();
            ZYQ_TRY(auto id, free_run_id(db, request.run_id_prefix, unix_nanos(now_point)));
            ZYQ_TRY_STATUS(insert_run(db, request, id, chosen, format_db_timestamp(now_point)));
            return id;
          }));

  auto loaded = load_step_run(db, run_id);
  if (!loaded.ok() || !loaded->has_value()) {
    // Written but unreadable: it must not hold a concurrency place as "queued".
    (void)stop_unstarted_run(storage, run_id, kStartFailedStageText, clock);
    if (!loaded.ok()) return std::move(loaded).error();
    return make_error(kStepRunCreatedButNotLoaded);
  }
  CreatedStepRun created;
  // mode follows only pool_reused: "resumed" for a reused pool, "fresh" otherwise.
  created.mode = request.pool_reused ? "resumed" : "fresh";
  created.run = std::move(**loaded);
  created.pool_reused = request.pool_reused;
  return created;
}

Result<bool> resume_step_run(const AppStorage& storage, std::string_view run_id,
                             std::uint64_t limit, std::string_view limit_text, const Clock& clock) {
  auto admission = lock_run_admission();
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  // Gives false, with nothing changed, when none of the run's expressions was in a resumable
  // status.
  return in_transaction(db, kBeginImmediate, [&]() -> Result<bool> {
    // The command checked these already; under the write lock they are checked again so a
    // concurrent restart or start cannot slip in between.
    ZYQ_TRY(auto run, load_step_run(db, run_id));
    if (!run) return make_error(kRunNotFound);
    ZYQ_TRY_STATUS(check_restartable(*run));
    ZYQ_TRY_STATUS(refuse_at_limit(db, limit, limit_text));

    const std::string now = db_timestamp_now(clock);
    static const std::string resume_sql = std::string(
                                              "UPDATE step_run_expressions SET status = 'pending', "
                                              "updated_at = ?2 WHERE run_id = ?1 AND "
                                              "status IN ") +
                                          std::string(kResumableExpressionStatusesSql);
    {
      ZYQ_TRY(auto stmt, db.prepare(resume_sql));
      stmt.bind_text(1, run_id).bind_text(2, now);
      ZYQ_TRY_STATUS(stmt.run());
    }
    // changes() counts the rows of the UPDATE just run. A run whose expressions are all finished
    // keeps its status and row, and the caller gets false.
    if (db.changes() == 0) return false;  // nothing was written; the commit is empty
    {
      ZYQ_TRY(
          auto stmt,
          db.prepare("UPDATE step_runs SET status = 'queued', current_stage = ?2, updated_at = ?3, "
                     "finished_at = NULL WHERE id = ?1"));
      stmt.bind_text(1, run_id).bind_text(2, kResumedStageText).bind_text(3, now);
      ZYQ_TRY_STATUS(stmt.run());
    }
    // The totals are recomputed inside the same transaction, so they commit together with the
    // status changes.
    ZYQ_TRY_STATUS(recount_run_totals(db, run_id, now));
    return true;
  });
}

}  // namespace zyq::stage_runner
