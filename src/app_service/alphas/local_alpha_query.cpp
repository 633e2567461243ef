/*
 * Builds and runs the local library's filtered, sorted and paged alpha list.
 * build_local_alpha_filter turns a query into WHERE text plus values in placeholder order.
 * build_local_alpha_order_by and choose_sort_plan pick the order, and decide whether the planner
 * may walk an index for it. list_local_alphas counts the matches, chooses the plan, binds filter
 * values then limit and offset through bind_dynamic_params, and reads each row into JSON. Every
 * SQL builder and its value list must stay in step: each `?` added to the text needs exactly one
 * value appended at the same point.
 */
#include "app_service/alphas/local_alpha_query.h"

#include <sqlite3.h>

#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>

#include "app_service/alphas/qualified_rule.h"
#include "app_service/generation/strict_columns.h"
#include "base/white_space.h"
#include "runtime/json_text.h"
#include "storage/db/encrypted_db.h"
#include "storage/db/expression_pool_store.h"

namespace zyq::alphas {
namespace {

// Trimmed text, or absent when nothing is left.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  // A text of only white space counts as absent, so its filter adds no clause.
  if (!text) return std::nullopt;
  std::string_view t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only ASCII A–Z are lowered; every other byte, including UTF-8 continuation bytes, passes
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example U+00E9 gives 0xC0|3 = 0xC3 and
// 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void add_qualified(SqlFilter& f) {
  // Supplies the values for the placeholders of qualified_alpha_condition_bound_sql, so it must
  // follow right after that rule's clause.
  f.values.insert(f.values.end(), kQualifiedAlphaConditionParams.begin(),
                  kQualifiedAlphaConditionParams.end());
}

}  // namespace

// Uppercases UTF-8 text code point by code point: ASCII by hand, other code points through
// towupper_l, and invalid bytes copied as they are.
std::string unicode_upper(std::string_view text) {
  // The C.UTF-8 character table, independent of the process locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = decode_utf8_at(text, pos, cp);
    // An undecodable sequence is copied byte for byte, n bytes long, so nothing is lost or
    // replaced.
    if (cp == kInvalidCodePoint) {
      out.append(text.substr(pos, n));
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp);
    } else {
      // If the C.UTF-8 locale could not be created, non-ASCII code points stay as they were.
      const auto up = utf8 ? towupper_l(static_cast<wint_t>(cp), utf8) : static_cast<wint_t>(cp);
      append_utf8(out, static_cast<std::uint32_t>(up));
    }
    pos += n;
  }
  return out;
}

SqlFilter build_local_alpha_filter(const LocalAlphaListQuery& q) {
  SqlFilter f;
  std::vector<std::string> clauses;
  // Set by every clause that idx_alphas_list_region cannot answer from its own columns
  // (the region, date_created, alpha_id, sharpe and fitness).
  bool reads_row = false;
  std::optional<std::size_t> region_clause;
  if (auto keyword = trimmed(q.keyword)) {
    reads_row = true;
    clauses.emplace_back(
        "(alpha_id LIKE ? ESCAPE '\\' OR COALESCE(name, '') LIKE ? ESCAPE '\\' OR COALESCE(tag, "
        "'') LIKE ? "
        "ESCAPE '\\')");
    // The keyword is LIKE-escaped, so its own % and _ match literally; the same pattern fills all
    // three placeholders.
    const std::string pattern = "%" + escape_like(*keyword) + "%";
    for (int i = 0; i < 3; ++i) f.values.emplace_back(pattern);
  }
  if (auto category = trimmed(q.category)) {
    // The category matches without regard to ASCII case; an unknown category adds no clause and no
    // value.
    const std::string c = ascii_lower(*category);
    const std::string& rule = qualified_alpha_condition_bound_sql();
    reads_row =
        reads_row || c == "qualified" || c == "failed" || c == "submitted" || c == "submittable";
    if (c == "qualified") {
      clauses.push_back("COALESCE(date_submitted, '') = '' AND (" + rule + ")");
      add_qualified(f);
    } else if (c == "failed") {
      clauses.push_back("COALESCE(date_submitted, '') = '' AND NOT (" + rule + ")");
      add_qualified(f);
    } else if (c == "submitted") {
      clauses.emplace_back("COALESCE(date_submitted, '') <> ''");
    } else if (c == "submittable") {
      clauses.push_back("COALESCE(date_submitted, '') = '' AND (" + rule +
                        ") AND ((self_correlation IS NOT NULL AND self_correlation < ?) OR "
                        "submission_override = 1)");
      add_qualified(f);
      // The self-correlation limit comes after the rule's values because its `?` follows the rule
      // in the clause text.
      f.values.emplace_back(kSelfCorrelationLimit);
    }
  }
  if (auto dataset = trimmed(q.dataset_id)) {
    reads_row = true;
    clauses.emplace_back("COALESCE(tag, '') LIKE ? ESCAPE '\\'");
    // Matches a tag that starts with the dataset and a literal underscore: "abc" becomes "abc\_%",
    // matching tag "abc_x" but not "abcd_x".
    f.values.emplace_back(escape_like(*dataset) + "\\_%");
  }
  if (auto region = trimmed(q.region)) {
    // The clause's position is kept so it can be given the unary plus once every clause is known.
    region_clause = clauses.size();
    clauses.emplace_back("UPPER(COALESCE(region, '')) = ?");
    f.values.emplace_back(unicode_upper(*region));
  }
  if (auto step = trimmed(q.step_name)) {
    reads_row = true;
    clauses.emplace_back("COALESCE(tag, '') LIKE ? ESCAPE '\\'");
    // Matches a tag that ends with an underscore and the step: "s1" becomes "%\_s1".
    f.values.emplace_back("%\\_" + escape_like(*step));
  }
  if (auto color = trimmed(q.color)) {
    reads_row = true;
    clauses.emplace_back("UPPER(COALESCE(color, '')) = ?");
    f.values.emplace_back(unicode_upper(*color));
  }
  if (auto gte = trimmed(q.date_created_gte)) {
    // Only the first 10 characters (the date part) are compared as text, which for YYYY-MM-DD is
    // date order.
    clauses.emplace_back("substr(COALESCE(date_created, ''), 1, 10) >= ?");
    f.values.emplace_back(*gte);
  }
  if (auto lte = trimmed(q.date_created_lte)) {
    clauses.emplace_back("substr(COALESCE(date_created, ''), 1, 10) <= ?");
    f.values.emplace_back(*lte);
  }
  if (auto grade = trimmed(q.grade)) {
    reads_row = true;
    clauses.emplace_back("UPPER(COALESCE(grade, '')) = ?");
    f.values.emplace_back(unicode_upper(*grade));
  }
  if (q.sharpe_gte) {
    // A missing Sharpe counts as 0, so it passes only a bound of 0 or below; fitness works the
    // same way.
    clauses.emplace_back("COALESCE(sharpe, 0) >= ?");
    f.values.emplace_back(*q.sharpe_gte);
  }
  if (q.fitness_gte) {
    clauses.emplace_back("COALESCE(fitness, 0) >= ?");
    f.values.emplace_back(*q.fitness_gte);
  }
  if (q.self_correlation_lte) {
    reads_row = true;
    // Alphas without a checked self-correlation never pass this bound.
    clauses.emplace_back("self_correlation IS NOT NULL AND self_correlation <= ?");
    f.values.emplace_back(*q.self_correlation_lte);
  }
  // Beside such a clause the planner would still take the region index for the region
  // and then fetch each of the region's rows at random, slower than one pass over
  // idx_alphas_list_figures, which holds every column a filter reads; a unary plus keeps
  // the value and hides the term from the index.
  if (region_clause && reads_row) clauses[*region_clause].insert(0, "+");
  // No clauses leave `where` empty, and the callers then append nothing.
  if (!clauses.empty()) f.where = "WHERE " + join_sql_conditions(clauses);
  return f;
}

std::string build_local_alpha_order_by(const LocalAlphaListQuery& q, SortPlan plan) {
  std::string column = "date_created";
  if (q.sort_by) {
    const std::string_view s = trim_white_space(*q.sort_by);
    // Only these fixed names can reach the SQL text; any other sort_by keeps date_created.
    if (s == "sharpe" || s == "fitness" || s == "returns" || s == "turnover")
      column = std::string(s);
    else if (s == "selfCorrelation" || s == "self_correlation")
      column = "self_correlation";
  }
  // Anything other than exactly "ascending" after trimming sorts descending.
  const bool ascending = q.sort_order && trim_white_space(*q.sort_order) == "ascending";
  // A unary plus keeps the value and only stops the planner from reading the order off an index.
  std::string order = "ORDER BY " + std::string(plan == SortPlan::sort_matches ? "+" : "") +
                      column + (ascending ? " ASC" : " DESC");
  // Ties newest first. Rows tied on date_created are tied on the COALESCE too, so a date
  // sort goes straight to alpha_id, as the date indexes have it.
  if (column != "date_created") order += ", COALESCE(date_created, '') DESC";
  // alpha_id as the last key makes the order total, so OFFSET paging neither repeats nor skips
  // rows between pages.
  return order + ", alpha_id DESC";
}

SortPlan choose_sort_plan(std::uint64_t matches, std::uint64_t library_rows,
                          std::uint64_t page_end) {
  // A walk in index order reads about page_end * library_rows / matches entries, each with
  // its row, where the sorter reads every row once in file order: the walk pays only when
  // the matches are a fair share of the library and the page ends early among them.
  constexpr std::uint64_t kMinMatchShare = 16;  // at least 1/16 of the library
  constexpr std::uint64_t kMaxPageShare = 2;    // the page ends in the first half
  // Example: 160000 library rows give a threshold of 10000; 20000 matches with page_end 50 (at
  // most 10000) walk the index, while 5000 matches fall to the sorter.
  const bool dense = matches >= library_rows / kMinMatchShare;
  const bool early = page_end <= matches / kMaxPageShare;
  return dense && early ? SortPlan::index_order : SortPlan::sort_matches;
}

Status bind_dynamic_params(DbStatement& stmt, const std::vector<SqlValue>& values) {
  sqlite3_stmt* h = stmt.handle();
  const int expected = sqlite3_bind_parameter_count(h);
  // A count mismatch is refused before anything is bound.
  if (static_cast<std::size_t>(expected) != values.size()) {
    return make_error("wrong number of parameters: statement expects " + std::to_string(expected) +
                      ", given " + std::to_string(values.size()));
  }
  // SQLite takes byte lengths as int, so a text or blob of INT_MAX bytes or more is refused.
  constexpr std::size_t kMaxBytes = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(values[i])) {
      rc = sqlite3_bind_null(h, index);
    } else if (auto* n = std::get_if<std::int64_t>(&values[i])) {
      rc = sqlite3_bind_int64(h, index, *n);
    } else if (auto* d = std::get_if<double>(&values[i])) {
      rc = sqlite3_bind_double(h, index, *d);
    } else if (auto* t = std::get_if<std::string>(&values[i])) {
      if (t->size() >= kMaxBytes)
        return make_error("text parameter " + std::to_string(index) + " is too large");
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value vector may go away before the
      // statement runs.
      rc = sqlite3_bind_text(h, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&values[i])) {
      if (b->size() >= kMaxBytes)
        return make_error("blob parameter " + std::to_string(index) + " is too large");
      // An empty vector's data() may be null, which sqlite3_bind_blob would bind as SQL NULL;
      // zeroblob(0) keeps it an empty blob.
      rc = b->empty() ? sqlite3_bind_zeroblob(h, index, 0)
                      : sqlite3_bind_blob(h, index, b->data(), static_cast<int>(b->size()),
                                          SQLITE_TRANSIENT);
    }
    // sqlite3_errstr turns the code into SQLite's own message text.
    if (rc != SQLITE_OK) return make_error(sqlite3_errstr(rc));
  }
  return ok_status();
}

// The column order must match read_item's indexes 0 through 19.
const std::string& local_alpha_item_columns() {
  static const std::string columns =
      "alpha_id, name, expression, grade, color, tag, region, universe, delay, neutralization, "
      "sharpe, fitness, "
      "returns, turnover, self_correlation, submission_override, submission_override_reason, "
      "status, date_created, "
      "date_submitted";
  return columns;
}

namespace {

// Any column that fails its strict read ends this row and, through query_local_alpha_items, the
// whole list.
Result<LocalAlphaItem> read_item(const DbStatement& s) {
  LocalAlphaItem it;
  ZYQ_TRY(it.alpha_id, strict_text(s, 0));
  ZYQ_TRY(it.name, strict_opt_text(s, 1));
  ZYQ_TRY(it.expression, strict_text(s, 2));
  ZYQ_TRY(it.grade, strict_opt_text(s, 3));
  ZYQ_TRY(it.color, strict_opt_text(s, 4));
  ZYQ_TRY(it.tag, strict_opt_text(s, 5));
  ZYQ_TRY(it.region, strict_opt_text(s, 6));
  ZYQ_TRY(it.universe, strict_opt_text(s, 7));
  ZYQ_TRY(it.delay, strict_opt_int32(s, 8));
  ZYQ_TRY(it.neutralization, strict_opt_text(s, 9));
  ZYQ_TRY(it.sharpe, strict_opt_real(s, 10));
  ZYQ_TRY(it.fitness, strict_opt_real(s, 11));
  ZYQ_TRY(it.returns, strict_opt_real(s, 12));
  ZYQ_TRY(it.turnover, strict_opt_real(s, 13));
  ZYQ_TRY(it.self_correlation, strict_opt_real(s, 14));
  ZYQ_TRY(auto override_flag, strict_int64(s, 15));
  // Any non-zero flag counts as overridden.
  it.submission_override = override_flag != 0;
  ZYQ_TRY(it.submission_override_reason, strict_opt_text(s, 16));
  ZYQ_TRY(it.status, strict_opt_text(s, 17));
  ZYQ_TRY(it.date_created, strict_opt_text(s, 18));
  ZYQ_TRY(it.date_submitted, strict_opt_text(s, 19));
  return it;
}

nlohmann::ordered_json opt_real(const std::optional<double>& v) {
  // NaN and infinities have no JSON form, so they are written as null, like a missing value.
  return v && std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<std::vector<LocalAlphaItem>> query_local_alpha_items(DbStatement& stmt) {
  std::vector<LocalAlphaItem> items;
  while (true) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    ZYQ_TRY(auto item, read_item(stmt));
    items.push_back(std::move(item));
  }
  return items;
}

nlohmann::ordered_json write_local_alpha_item(const LocalAlphaItem& it) {
  nlohmann::ordered_json j;
  j["alphaId"] = it.alpha_id;
  j["name"] = or_null(it.name);
  j["expression"] = it.expression;
  j["grade"] = or_null(it.grade);
  j["color"] = or_null(it.color);
  j["tag"] = or_null(it.tag);
  j["region"] = or_null(it.region);
  j["universe"] = or_null(it.universe);
  j["delay"] = or_null(it.delay);
  j["neutralization"] = or_null(it.neutralization);
  j["sharpe"] = opt_real(it.sharpe);
  j["fitness"] = opt_real(it.fitness);
  j["returns"] = opt_real(it.returns);
  j["turnover"] = opt_real(it.turnover);
  j["selfCorrelation"] = opt_real(it.self_correlation);
  j["submissionOverride"] = it.submission_override;
  j["submissionOverrideReason"] = or_null(it.submission_override_reason);
  j["status"] = or_null(it.status);
  j["dateCreated"] = or_null(it.date_created);
  j["dateSubmitted"] = or_null(it.date_submitted);
  return j;
}

std::string local_alpha_count_sql(const SqlFilter& filter) {
  // An empty `where` counts the whole table.
  return "SELECT COUNT(1) FROM alphas " + filter.where;
}

std::string local_alpha_page_sql(const SqlFilter& filter, const LocalAlphaListQuery& query,
                                 SortPlan plan) {
  // The page's rowids first, so that the filter and the order can be read from an index
  // alone and only the page's own rows are read in full; the outer order only re-sorts them.
  return "SELECT " + local_alpha_item_columns() +
         "\nFROM alphas\nWHERE rowid IN (SELECT rowid FROM alphas\n" + filter.where + "\n" +
         build_local_alpha_order_by(query, plan) + "\nLIMIT ? OFFSET ?)\n" +
         build_local_alpha_order_by(query);
}

Result<nlohmann::ordered_json> list_local_alphas(DbConnection& db,
                                                 const LocalAlphaListQuery& query) {
  // Default 50 rows; 0 becomes 1 and anything above 500 becomes 500.
  std::uint64_t limit = query.limit.value_or(50);
  if (limit == 0) limit = 1;
  if (limit > 500) limit = 500;
  const std::uint64_t offset = query.offset.value_or(0);
  const SqlFilter filter = build_local_alpha_filter(query);
  ZYQ_TRY_STATUS(use_library_page_cache(db));

  ZYQ_TRY(auto count, db.prepare(local_alpha_count_sql(filter)));
  ZYQ_TRY_STATUS(bind_dynamic_params(count, filter.values));
  ZYQ_TRY(bool has_row, count.step());
  const std::int64_t total = has_row ? count.int64(0) : 0;

  nlohmann::ordered_json answer;
  answer["total"] = static_cast<std::uint64_t>(total < 0 ? 0 : total);
  answer["items"] = nlohmann::ordered_json::array();
  // An empty result or an offset past the last match returns the total with no items and runs no
  // page query.
  if (total <= 0 || offset >= static_cast<std::uint64_t>(total)) return answer;

  // Without a filter every entry matches and a walk reads no row, so it always pays.
  SortPlan plan = SortPlan::index_order;
  if (!filter.where.empty()) {
    // The largest rowid bounds the library's size from above and is one b-tree descent.
    ZYQ_TRY(auto last_rowid, db.prepare("SELECT COALESCE(MAX(rowid), 0) FROM alphas"));
    ZYQ_TRY(bool has_last, last_rowid.step());
    const std::int64_t rows_bound = has_last ? last_rowid.int64(0) : 0;
    plan = choose_sort_plan(static_cast<std::uint64_t>(total),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(rows_bound, 0)),
                            offset + limit);
  }
  ZYQ_TRY(auto page, db.prepare(local_alpha_page_sql(filter, query, plan)));
  // The page query's placeholders are the filter's inside the subquery followed by LIMIT and
  // OFFSET; the outer ORDER BY adds none.
  std::vector<SqlValue> values = filter.values;
  values.emplace_back(static_cast<std::int64_t>(limit));
  // An offset beyond the 64-bit signed range can only skip every row.
  values.emplace_back(static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)));
  ZYQ_TRY_STATUS(bind_dynamic_params(page, values));
  ZYQ_TRY(auto items, query_local_alpha_items(page));
  for (const auto& it : items) answer["items"].push_back(write_local_alpha_item(it));
  return answer;
}

}  // namespace zyq::alphas
