/*
 * Builds or reuses the step-1 expression pool for a request. The stored generator stamp is checked
 * first, and a changed stamp purges that strategy's expressions for the data set. The pool is
 * keyed by an escaped scope key taken from the first-page field query. A hit loads the stored
 * rows. A miss pages through BRAIN's data fields, generates expressions with the default strategy,
 * numbers and hashes them, and replaces the stored rows under that key. Each phase reports to the
 * optional progress sink.
 */
#include "app_service/step1/expression_pool.h"

#include <algorithm>

#include "app_service/generation/text_rules.h"
#include "app_service/step1/step1_generator.h"
#include "base/log.h"
#include "base/white_space.h"
#include "storage/db/app_databases.h"
#include "storage/db/expression_pool_store.h"

namespace zyq {
namespace {

constexpr std::string_view kPhaseFetching = "正在请求数据字段";

// Escaping '%' as well as ':' keeps the encoding reversible. For example, "a:b" becomes "a%3Ab",
// while a literal "a%3Ab" becomes "a%253Ab", so the two never share a key.
std::string escape_key_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else out += c;
  }
  return out;
}

Error fetch_failure(const Error& cause) { return make_error("获取 step1 字段池失败: " + cause.message()); }

}  // namespace

Step1PoolContext make_step1_pool_context(BrainClient client, const AppStorage& storage,
                                         std::shared_ptr<Clock> clock) {
  return {std::move(client), &storage, std::move(clock)};
}

std::string step1_scope_key(const Step1FlowRequest& request) {
  // The offset-0 query is used so the key sees the trimmed search and the defaulted data set id.
  const DataFieldQuery q = build_data_fields_query(request, 0);
  const std::string delay = std::to_string(q.delay);
  std::string key = escape_key_part(q.dataset_id);
  for (const std::string* part : {&q.region, &delay, &q.universe, &q.instrument_type})
    key.append(":").append(escape_key_part(*part));
  // A missing search adds no sixth part, so a request with a search can never produce the same key
  // as one without.
  if (q.search) key.append(":").append(escape_key_part(*q.search));
  return key;
}

StepSimulationSettings copy_step1_simulation_settings(const Step1FlowRequest& request) {
  StepSimulationSettings s = copy_simulation_settings(request);
  s.decay = request.decay;
  return s;
}

// Each of the three steps (stamp read, purge, stamp write) opens the active workspace database
// again, and no transaction is shown joining them.
Status check_step1_generator_version(const AppStorage& storage, const Step1FlowRequest& request) {
  {
    ZYQ_TRY(auto db, open_active_workspace_db(storage));
    ZYQ_TRY(auto stmt, db.prepare("SELECT value FROM app_meta WHERE key = ?1"));
    stmt.bind_text(1, kStep1GeneratorVersionKey);
    ZYQ_TRY(bool has_row, stmt.step());
    // A missing stamp row counts as a change, so the first run on a workspace also purges.
    if (has_row && stmt.text(0) == kStep1GeneratorVersion) return ok_status();
  }
  std::int64_t deleted = 0;
  {
    ZYQ_TRY(auto db, open_active_workspace_db(storage));
    // Only strategy and data set are matched, so every scope of that data set under the strategy
    // is cleared, whatever its region, universe or search.
    ZYQ_TRY(auto stmt, db.prepare("DELETE FROM expressions WHERE strategy_id = ?1 AND dataset_id = ?2"));
    stmt.bind_text(1, request.strategy_id);
    stmt.bind_text(2, dataset_id_or_default(request.dataset_id));
    ZYQ_TRY_STATUS(stmt.run());
    // changes() is read while the connection is still open, and the value only feeds the log line.
    deleted = db.changes();
  }
  logger("zyq_qorvel_lib::app_service::step1::expression_pool")
      ->info("[step1] 检测到表达式生成插件版本变化，已清理当前数据集旧池 {} 条", deleted);
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("INSERT INTO app_meta(key, value) VALUES(?1, ?2) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  stmt.bind_text(1, kStep1GeneratorVersionKey);
  stmt.bind_text(2, kStep1GeneratorVersion);
  return stmt.run();
}

Result<Step1PoolOutcome> build_step1_expression_pool(const Step1PoolContext& context,
                                                     const Step1FlowRequest& request,
                                                     const PoolProgressSink* sink) {
  const AppStorage& storage = *context.storage;
  // This must come before the existence check, otherwise a pool from an older generator would be
  // found and reused.
  ZYQ_TRY_STATUS(check_step1_generator_version(storage, request));

  Step1PoolOutcome out;
  out.run_scope = make_run_scope(request, step1_scope_key(request));
  out.data_field_query = build_data_fields_query(request, 0);
  out.simulation_settings = copy_step1_simulation_settings(request);
  const std::string& scope_key = out.run_scope.scope_key;

  ZYQ_TRY(bool exists, count_pool_expressions(storage, scope_key));
  if (exists) {
    emit_pool_progress(sink, {"已复用本地表达式池", "当前数据集已有可复用表达式池，正在直接读取", std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, true});
    ZYQ_TRY(auto rows, load_expression_pool(storage, scope_key));
    if (rows.empty()) return make_error("表达式池存在性检查命中，但读取结果为空，请检查本地 expressions 表");
    // A stored pool serves every decay: the current request's applies.
    out.entries = PoolRows::from_stored(std::move(rows), request.decay);
    out.total_expression_count = out.entries.size();
    out.reused = true;
    return out;
  }

  emit_pool_progress(sink, {std::string(kPhaseFetching), "正在从平台拉取当前数据集字段池", 0, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, false});
  std::vector<Step1Field> fields;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> total;
  while (true) {
    auto page = fetch_data_fields_page(context.client, build_data_fields_query(request, offset));
    if (!page.ok()) return fetch_failure(page.error());
    // The first page's count is kept for all progress messages, and a negative count becomes 0.
    if (!total) total = page->count < 0 ? 0 : static_cast<std::uint64_t>(page->count);
    // An empty page also ends paging when the field count is an exact multiple of the page size.
    // For example, 100 fields come back as pages of 50, then 50, then an empty page.
    if (page->results.empty()) break;
    const std::size_t got = page->results.size();
    for (auto& f : page->results) fields.push_back({std::move(f.id), std::move(f.type)});
    // The offset advances by the rows actually received, not by the page limit.
    offset += got;
    const std::uint64_t n = fields.size();
    emit_pool_progress(sink, {std::string(kPhaseFetching),
                              "已获取 " + std::to_string(n) + " / " + std::to_string(*total) + " 个数据字段", n,
                              *total, std::nullopt, std::nullopt, std::nullopt, false});
    // A full page means more may follow, whatever the reported count says: a count
    // that is too low must not cut the pool short.
    if (got < kDataFieldPageLimit) break;
    // The pause comes only between full pages, never after the last one.
    context.clock->sleep_for(kDataFieldPagePause);
  }
  if (fields.empty()) return make_error("当前查询条件下未获取到任何数据字段，无法生成 step1 表达式");

  const std::uint64_t n = fields.size();
  emit_pool_progress(sink, {"正在生成表达式", fill_placeholder("字段准备完成，共 {} 个，正在套用 step1 模板", std::to_string(n)),
                            n, n, std::nullopt, std::nullopt, std::nullopt, false});
  // Only the default generator's id is accepted. Any other strategy fails here, after the fields
  // were already fetched.
  if (request.strategy_id != step1_default.id())
    return make_error("未知的 step1 生成策略: " + request.strategy_id);
  ZYQ_TRY(auto generated, step1_default.generate({std::move(fields), request.step1_config}));

  // Rows are numbered and hashed before storing, so the stored rows and the returned entries are
  // the same rows.
  auto rows = PoolRows::number_and_hash(std::move(generated.expressions), request.decay);
  const std::uint64_t m = rows.size();
  emit_pool_progress(sink, {"正在写入表达式池",
                            fill_placeholder("已生成 {} 条表达式，正在写入本地表达式池", std::to_string(m)), m, m,
                            std::nullopt, m, std::min<std::uint64_t>(request.max_run, m), false});
  ZYQ_TRY_STATUS(replace_pool_rows(storage, scope_key, request.strategy_id, out.run_scope.dataset_id, rows));
  out.entries = std::move(rows);

  out.total_field_count = n;
  out.matrix_field_count = generated.matrix_field_count;
  out.vector_field_count = generated.vector_field_count;
  out.total_expression_count = m;
  out.reused = false;
  return out;
}

}  // namespace zyq
