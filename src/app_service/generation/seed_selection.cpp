/*
 * Seed selection turns a step request into an effective filter. It builds a SELECT whose
 * positional placeholders are bound in the same order, and maps each row to a SeedAlpha. Two more
 * helpers go with it: the seeds' fingerprint and the scope key. The key is made from the request,
 * the filter's thresholds and date bounds and, when given, a fingerprint, so a matching key finds
 * the same stored pool.
 */
#include "app_service/generation/seed_selection.h"

#include <charconv>
#include <cstring>

#include "app_service/generation/expression_pool.h"
#include "app_service/generation/strict_columns.h"
#include "app_service/generation/text_rules.h"
#include "base/siphash13.h"
#include "storage/db/expression_pool_store.h"

namespace zyq {
namespace {

struct StepTexts {
  const char* lower_suffix;  // "_1step"
  const char* upper_suffix;  // "_step1"
  const char* key_prefix;    // "step2"
};

StepTexts texts_of(SeedStep step) {
  // Any step other than Step2 takes the step-3 texts.
  return step == SeedStep::Step2 ? StepTexts{"_1step", "_step1", "step2"}
                                 : StepTexts{"_2step", "_step2", "step3"};
}

template <class Request>
SeedQuery effective_filter(SeedStep step, const Request& request) {
  // The request's own query supplies the thresholds, counts, status and dates; tags and the four
  // market fields are always overwritten from the request.
  SeedQuery filter = request.seed_query;
  filter.tags = seed_tags(step, request.dataset_id, request.region);
  filter.region = request.region;
  filter.universe = request.universe;
  filter.instrument_type = request.instrument_type;
  filter.delay = request.delay;
  return filter;
}

bool has_bound(const std::optional<std::string>& date) {
  // A bound that is all white space counts as absent, both in the SQL and in the binding, so the
  // placeholder count and bound values stay equal.
  return date && !trim_white_space(*date).empty();
}

template <class Request>
std::string scope_key(SeedStep step, const Request& request, const SeedQuery& filter,
                      const std::optional<std::string>& fingerprint) {
  std::string key = texts_of(step).key_prefix;
  const auto add = [&key](std::string_view part) { key.append(":").append(part); };
  // Example key: "step2:analyst4:USA:TOP3000:1:EQUITY:1.25:1:0:0:none:none", and with a
  // fingerprint one more ":seed…" part follows.
  add(dataset_id_or_default(request.dataset_id));
  add(request.region);
  add(request.universe);
  add(std::to_string(request.delay));
  add(request.instrument_type);
  add(format_threshold(filter.sharpe_threshold));
  add(format_threshold(filter.fitness_threshold));
  add(std::to_string(filter.min_long_count));
  add(std::to_string(filter.min_short_count));
  // The key holds the date text as given, untrimmed, and "none" only when it is absent.
  add(filter.date_created_gte ? std::string_view(*filter.date_created_gte) : "none");
  add(filter.date_created_lt ? std::string_view(*filter.date_created_lt) : "none");
  if (fingerprint) add(*fingerprint);
  return key;
}

}  // namespace

std::vector<std::string> seed_tags(SeedStep step, std::string_view dataset_id, std::string_view region) {
  const auto t = texts_of(step);
  const std::string dataset = dataset_id_or_default(dataset_id);
  // Example: dataset "analyst4", region "usa", step 2 gives "analyst4_usa_1step" and
  // "analyst4_USA_step1".
  return {dataset + "_" + ascii_lower(region) + t.lower_suffix,
          dataset + "_" + ascii_upper(region) + t.upper_suffix};
}

SeedQuery effective_seed_filter(SeedStep step, const Step2FlowRequest& request) {
  return effective_filter(step, request);
}
SeedQuery effective_seed_filter(SeedStep step, const Step3FlowRequest& request) {
  return effective_filter(step, request);
}

std::string seed_statement_sql(const SeedQuery& filter) {
  std::string tag_placeholders;
  // One placeholder per tag, so the bind loop later fills exactly as many.
  for (std::size_t i = 0; i < filter.tags.size(); ++i) tag_placeholders += i ? ", ?" : "?";
  // The order of these conditions is the bind order in select_seed_alphas_with; reordering one
  // side breaks the other. Sharpe and fitness must both reach the thresholds or both reach their
  // negatives. Example, thresholds 1.25 and 1.0: (1.3, 0.9) fails and (-1.4, -1.1) passes.
  std::vector<std::string> conditions{
      "tag IN (" + tag_placeholders + ")",
      "UPPER(COALESCE(region, '')) = ?",
      "UPPER(COALESCE(universe, '')) = ?",
      "COALESCE(delay, -1) = ?",
      "UPPER(COALESCE(instrument_type, '')) = ?",
      "UPPER(COALESCE(status, '')) = ?",
      "COALESCE(is_long_count, long_count, 0) >= ?",
      "COALESCE(is_short_count, short_count, 0) >= ?",
      "((COALESCE(is_sharpe, sharpe, 0) >= ? AND COALESCE(is_fitness, fitness, 0) >= ?) OR "
      "(COALESCE(is_sharpe, sharpe, 0) <= ? AND COALESCE(is_fitness, fitness, 0) <= ?))",
      "COALESCE(expression, '') <> ''",
      "decay IS NOT NULL",
  };
  if (has_bound(filter.date_created_gte)) conditions.emplace_back("COALESCE(date_created, '') >= ?");
  if (has_bound(filter.date_created_lt)) conditions.emplace_back("COALESCE(date_created, '') < ?");
  // Newest first, with alpha_id breaking ties, so the order is fixed; the fingerprint depends on
  // it.
  return "\n            SELECT alpha_id, expression, decay, tag\n            FROM alphas\n            WHERE " +
         join_sql_conditions(conditions) +
         "\n            ORDER BY COALESCE(date_created, '') DESC, alpha_id DESC\n            ";
}

Result<SeedAlpha> map_seed_alpha_row(const DbStatement& row) {
  SeedAlpha seed;
  // Indexes follow the SELECT list: alpha_id, expression, decay, tag; only tag may be null.
  ZYQ_TRY(seed.alpha_id, strict_text(row, 0));
  ZYQ_TRY(seed.expression, strict_text(row, 1));
  ZYQ_TRY(seed.decay, strict_int32(row, 2));
  ZYQ_TRY(seed.tag, strict_opt_text(row, 3));
  return seed;
}

Result<std::vector<SeedAlpha>> select_seed_alphas_with(DbConnection& db, const SeedQuery& filter) {
  ZYQ_TRY(auto stmt, db.prepare(seed_statement_sql(filter)));
  int i = 0;
  for (const auto& tag : filter.tags) stmt.bind_text(++i, tag);
  // SQLite's UPPER() maps ASCII letters only; the bound side must match it.
  stmt.bind_text(++i, ascii_upper(filter.region));
  stmt.bind_text(++i, ascii_upper(filter.universe));
  stmt.bind_int64(++i, filter.delay);
  stmt.bind_text(++i, ascii_upper(filter.instrument_type));
  stmt.bind_text(++i, ascii_upper(filter.status));
  stmt.bind_int64(++i, filter.min_long_count);
  stmt.bind_int64(++i, filter.min_short_count);
  stmt.bind_double(++i, filter.sharpe_threshold);
  stmt.bind_double(++i, filter.fitness_threshold);
  stmt.bind_double(++i, -filter.sharpe_threshold);
  stmt.bind_double(++i, -filter.fitness_threshold);
  // The bound date is trimmed here, while the scope key keeps the untrimmed text.
  if (has_bound(filter.date_created_gte)) stmt.bind_text(++i, trim_white_space(*filter.date_created_gte));
  if (has_bound(filter.date_created_lt)) stmt.bind_text(++i, trim_white_space(*filter.date_created_lt));

  std::vector<SeedAlpha> seeds;
  while (true) {
    ZYQ_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    ZYQ_TRY(auto seed, map_seed_alpha_row(stmt));
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

Result<std::vector<SeedAlpha>> select_seed_alphas(DbConnection& db, SeedStep step,
                                                  const Step2FlowRequest& request) {
  return select_seed_alphas_with(db, effective_seed_filter(step, request));
}
Result<std::vector<SeedAlpha>> select_seed_alphas(DbConnection& db, SeedStep step,
                                                  const Step3FlowRequest& request) {
  return select_seed_alphas_with(db, effective_seed_filter(step, request));
}

std::string seed_fingerprint(const std::vector<SeedAlpha>& seeds) {
  std::string bytes;
  const auto put_le = [&bytes](std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  // Layout: seed count as 8 little-endian bytes, then per seed its id, 0xFF, decay as 4
  // little-endian bytes (two's complement for negatives), expression and 0xFF. 0xFF never occurs
  // in valid UTF-8, so field boundaries cannot blur.
  put_le(seeds.size(), 8);
  for (const auto& s : seeds) {
    bytes.append(s.alpha_id).push_back(static_cast<char>(0xFF));
    put_le(static_cast<std::uint32_t>(s.decay), 4);
    bytes.append(s.expression).push_back(static_cast<char>(0xFF));
  }
  return "seed" + hex16(siphash13_zero_key(bytes));
}

std::string step2_scope_key(const Step2FlowRequest& request, const SeedQuery& filter,
                            const std::optional<std::string>& fingerprint) {
  return scope_key(SeedStep::Step2, request, filter, fingerprint);
}
std::string step3_scope_key(const Step3FlowRequest& request, const SeedQuery& filter,
                            const std::optional<std::string>& fingerprint) {
  return scope_key(SeedStep::Step3, request, filter, fingerprint);
}

std::string format_threshold(double value) {
  // 400 bytes hold any double in fixed notation, whose longest form is a sign and a few hundred
  // digits; the to_string fallback gives six decimals.
  char buf[400];
  // Fixed notation without a precision gives the shortest text that reads back exactly. Example:
  // 1.25 gives "1.25", 1e-7 gives "0.0000001".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

}  // namespace zyq
