/*
 * Writes platform alpha records into the alphas table through one upsert statement built from the
 * kColumns list. AlphaRowWriter prepares that statement once on a connection and rebinds it for
 * each alpha, turning settings, checks and tags into JSON text and picking the metric block.
 * upsert_alpha uses a fresh connection for a single row, and upsert_alpha_batch reuses one writer
 * inside a transaction.
 */
#include "app_service/alphas/alpha_row_upsert.h"

#include <array>

#include "app_service/alphas/alpha_color.h"
#include "base/expression_hash.h"
#include "json/writer.h"
#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"
#include "wqb/dto/alpha_metrics.h"
#include "wqb/dto/alpha_settings.h"

namespace zyq::alphas {
namespace {

// The order here sets the placeholder numbers: column i is bound at index i+1 in write. Reordering
// or adding a column means renumbering the binds and resizing the array.
constexpr std::array<const char*, 44> kColumns = {
    "alpha_id",       "alpha_type",     "author",         "instrument_type", "region",
    "universe",       "delay",          "decay",          "neutralization",  "expression",
    "expression_hash", "date_created",  "date_submitted", "date_modified",   "name",
    "grade",          "color",          "tag",            "stage",           "status",
    "sharpe",         "fitness",        "long_count",     "short_count",     "turnover",
    "returns",        "margin",         "drawdown",       "os_sharpe",       "os_fitness",
    "is_sharpe",      "is_fitness",     "is_long_count",  "is_short_count",  "is_turnover",
    "is_returns",     "is_drawdown",    "is_margin",      "self_correlation", "tags_json",
    "settings_json",  "is_checks_json", "origin",         "last_synced_at"};

// For two columns a, b the result would be "INSERT INTO alphas (\na, b\n) VALUES (?1, ?2)\nON
// CONFLICT(alpha_id) DO UPDATE SET\nb = excluded.b".
std::string build_upsert_sql() {
  std::string sql = "INSERT INTO alphas (\n";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    sql += i ? ", " : "";
    sql += kColumns[i];
  }
  sql += "\n) VALUES (";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    sql += i ? ", ?" : "?";
    sql += std::to_string(i + 1);
  }
  sql += ")\nON CONFLICT(alpha_id) DO UPDATE SET\n";
  // The update list starts at index 1 so that alpha_id, the conflict key, is never rewritten.
  for (std::size_t i = 1; i < kColumns.size(); ++i) {
    sql += i > 1 ? ",\n" : "";
    sql += kColumns[i];
    sql += " = excluded.";
    sql += kColumns[i];
  }
  return sql;
}

// Each tag is written as a JSON string, joined by commas; no tags gives "[]".
std::string tags_json(const std::vector<std::string>& tags) {
  std::string out = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, tags[i]);
  }
  out += ']';
  return out;
}

// The block the main metric columns come from.
const AlphaPerformanceDto* metrics_block(const AlphaItemDto& a) {
  // Tried in the order is, train, test, prod, os. The first block present supplies the main metric
  // columns, and nullptr leaves them all null.
  for (const auto* block : {&a.is, &a.train, &a.test, &a.prod, &a.os}) {
    if (*block) return &**block;
  }
  return nullptr;
}

// Turns the int32 settings into the int64 that bind_opt_int64 takes, keeping absence as absence.
std::optional<std::int64_t> widen(std::optional<std::int32_t> v) {
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

const std::string& alpha_upsert_sql() {
  // Built on the first call only; every later call returns the same string.
  static const std::string sql = build_upsert_sql();
  return sql;
}

Result<AlphaRowWriter> AlphaRowWriter::prepare(DbConnection& db) {
  ZYQ_TRY(auto stmt, db.prepare(alpha_upsert_sql()));
  return AlphaRowWriter(std::move(stmt));
}

// The JSON texts, hash and colour are computed before binding, so they outlive the bind calls that
// refer to them.
Status AlphaRowWriter::write(const AlphaItemDto& a, std::string_view synced_at) {
  std::string settings_json;
  write_alpha_settings(a.settings, settings_json);
  std::string checks_json;
  if (a.is) {
    write_alpha_checks(a.is->checks, checks_json);
  } else {
    // A record without an in-sample block stores JSON null instead of an empty check list.
    checks_json = "null";
  }
  const std::string tags = tags_json(a.tags);
  // A missing regular block or code gives an empty expression, and the hash is still computed over
  // that text.
  const std::string expression = a.regular && a.regular->code ? *a.regular->code : std::string();
  const std::string hash = expression_hash(expression);
  const std::string color = alpha_color_from_checks(a);
  const AlphaPerformanceDto* m = metrics_block(a);
  const AlphaPerformanceDto* is = a.is ? &*a.is : nullptr;
  const AlphaPerformanceDto* os = a.os ? &*a.os : nullptr;
  // Reads one member through a pointer-to-member and yields a value-initialised field when the
  // block is absent, so each bind gets null.
  auto metric = [](const AlphaPerformanceDto* block, auto field) {
    return block ? block->*field : decltype(block->*field){};
  };

  DbStatement& s = stmt_;
  // Reset clears the previous alpha's run so that the same prepared statement can be rebound for
  // the next row.
  s.reset();
  s.bind_text(1, a.id)
      .bind_opt_text(2, a.type)
      .bind_opt_text(3, a.author)
      .bind_opt_text(4, a.settings.instrument_type)
      .bind_opt_text(5, a.settings.region)
      .bind_opt_text(6, a.settings.universe)
      .bind_opt_int64(7, widen(a.settings.delay))
      .bind_opt_int64(8, widen(a.settings.decay))
      .bind_opt_text(9, a.settings.neutralization)
      .bind_text(10, expression)
      .bind_text(11, hash)
      .bind_opt_text(12, a.date_created)
      .bind_opt_text(13, a.date_submitted)
      .bind_opt_text(14, a.date_modified)
      .bind_opt_text(15, a.name)
      .bind_opt_text(16, a.grade)
      .bind_text(17, color)
      .bind_opt_text(18, a.tags.empty() ? std::nullopt : std::optional<std::string>(a.tags.front()))
      .bind_opt_text(19, a.stage)
      .bind_opt_text(20, a.status)
      .bind_opt_double(21, metric(m, &AlphaPerformanceDto::sharpe))
      .bind_opt_double(22, metric(m, &AlphaPerformanceDto::fitness))
      .bind_opt_int64(23, metric(m, &AlphaPerformanceDto::long_count))
      .bind_opt_int64(24, metric(m, &AlphaPerformanceDto::short_count))
      .bind_opt_double(25, metric(m, &AlphaPerformanceDto::turnover))
      .bind_opt_double(26, metric(m, &AlphaPerformanceDto::returns))
      .bind_opt_double(27, metric(m, &AlphaPerformanceDto::margin))
      .bind_opt_double(28, metric(m, &AlphaPerformanceDto::drawdown))
      .bind_opt_double(29, metric(os, &AlphaPerformanceDto::sharpe))
      .bind_opt_double(30, metric(os, &AlphaPerformanceDto::fitness))
      .bind_opt_double(31, metric(is, &AlphaPerformanceDto::sharpe))
      .bind_opt_double(32, metric(is, &AlphaPerformanceDto::fitness))
      .bind_opt_int64(33, metric(is, &AlphaPerformanceDto::long_count))
      .bind_opt_int64(34, metric(is, &AlphaPerformanceDto::short_count))
      .bind_opt_double(35, metric(is, &AlphaPerformanceDto::turnover))
      .bind_opt_double(36, metric(is, &AlphaPerformanceDto::returns))
      .bind_opt_double(37, metric(is, &AlphaPerformanceDto::drawdown))
      .bind_opt_double(38, metric(is, &AlphaPerformanceDto::margin))
      .bind_null(39)
      .bind_text(40, tags)
      .bind_text(41, settings_json)
      .bind_text(42, checks_json)
      .bind_opt_text(43, a.origin)
      .bind_text(44, synced_at);
  // Binds 18 and 39 are special: tag holds only the first tag, and self_correlation is bound null
  // on every write.
  return s.run();
}

Status upsert_alpha(const AppState& state, const AlphaItemDto& alpha, const Clock& clock) {
  ZYQ_TRY(auto db, open_active_workspace_db(state.storage));
  // Taken before preparing, so the timestamp is the moment the write began.
  const std::string synced_at = db_timestamp_now(clock);
  ZYQ_TRY(auto writer, AlphaRowWriter::prepare(db));
  return writer.write(alpha, synced_at);
}

Status upsert_alpha_batch(DbConnection& db, const std::vector<const AlphaItemDto*>& alphas,
                          const Clock& clock) {
  // If a write fails, ZYQ_TRY_STATUS returns out of the lambda, so the alphas after it are not
  // attempted.
  return in_transaction(db, kBeginDeferred, [&]() -> Status {
    ZYQ_TRY(auto writer, AlphaRowWriter::prepare(db));
    for (const AlphaItemDto* alpha : alphas) {
      // Each row reads the clock as it is bound, so rows of one batch may carry different
      // last_synced_at texts.
      ZYQ_TRY_STATUS(writer.write(*alpha, db_timestamp_now(clock)));
    }
    return ok_status();
  });
}

}  // namespace zyq::alphas
