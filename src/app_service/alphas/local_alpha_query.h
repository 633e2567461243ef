#pragma once
// The local alpha library as the front end browses it: the query record, the WHERE and
// ORDER BY texts it turns into (user text only ever as bound values), the binding of a
// list of mixed values, and the mapping of list rows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "json/record.h"
#include "storage/db/connection.h"

namespace zyq::alphas {

struct LocalAlphaListQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> category;
  std::optional<std::string> keyword;
  std::optional<std::string> dataset_id;
  std::optional<std::string> region;
  std::optional<std::string> step_name;
  std::optional<std::string> grade;
  std::optional<std::string> color;
  std::optional<std::string> date_created_gte;
  std::optional<std::string> date_created_lte;
  std::optional<double> sharpe_gte;
  std::optional<double> fitness_gte;
  std::optional<double> self_correlation_lte;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
};

// A value bound to one unnumbered placeholder: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue =
    std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

struct SqlFilter {
  std::string where;  // empty, or "WHERE " and the clauses joined with " AND "
  std::vector<SqlValue> values;
};

// Below this self-correlation a qualified alpha may be submitted.
inline constexpr double kSelfCorrelationLimit = 0.7;

SqlFilter build_local_alpha_filter(const LocalAlphaListQuery& query);

// How the page finds its order. `index_order` lets the planner walk an index in sort order
// and stop at the page's end; `sort_matches` makes it collect the matches and sort them,
// which is cheaper when a walk would pass over many rows that do not match (a selective
// filter, or a late page). Both give the same rows in the same order.
enum class SortPlan { index_order, sort_matches };

// From the match count, the library's size (an upper bound is fine) and offset + limit.
SortPlan choose_sort_plan(std::uint64_t matches, std::uint64_t library_rows,
                          std::uint64_t page_end);

std::string build_local_alpha_order_by(const LocalAlphaListQuery& query,
                                       SortPlan plan = SortPlan::index_order);

// Binds `values` to parameters 1..n; the count must match the statement's parameters.
Status bind_dynamic_params(DbStatement& stmt, const std::vector<SqlValue>& values);

struct LocalAlphaItem {
  std::string alpha_id;
  std::optional<std::string> name;
  std::string expression;
  std::optional<std::string> grade;
  std::optional<std::string> color;
  std::optional<std::string> tag;
  std::optional<std::string> region;
  std::optional<std::string> universe;
  std::optional<std::int32_t> delay;
  std::optional<std::string> neutralization;
  std::optional<double> sharpe;
  std::optional<double> fitness;
  std::optional<double> returns;
  std::optional<double> turnover;
  std::optional<double> self_correlation;
  bool submission_override = false;
  std::optional<std::string> submission_override_reason;
  std::optional<std::string> status;
  std::optional<std::string> date_created;
  std::optional<std::string> date_submitted;
};

// The 20 list columns, in LocalAlphaItem order, comma-separated.
const std::string& local_alpha_item_columns();

// Steps a prepared statement over the 20 list columns; the first unreadable row ends it.
Result<std::vector<LocalAlphaItem>> query_local_alpha_items(DbStatement& stmt);

nlohmann::ordered_json write_local_alpha_item(const LocalAlphaItem& item);


// The count's statement (the filter's values bound) and the page's (the filter's values,
// then limit and offset).
std::string local_alpha_count_sql(const SqlFilter& filter);
std::string local_alpha_page_sql(const SqlFilter& filter, const LocalAlphaListQuery& query,
                                 SortPlan plan);

// One page and the matching total on `db`: {"total", "items"}. Paging: limit 50 when
// absent, 0 read as 1, at most 500; offset 0 when absent.
Result<nlohmann::ordered_json> list_local_alphas(DbConnection& db,
                                                 const LocalAlphaListQuery& query);

// Full Unicode simple upper case of UTF-8 text (invalid bytes kept).
std::string unicode_upper(std::string_view text);

}  // namespace zyq::alphas

template <>
struct zyq::json::RecordSpec<zyq::alphas::LocalAlphaListQuery> {
  using R = zyq::alphas::LocalAlphaListQuery;
  static constexpr std::string_view name = "LocalAlphaListQuery";
  static constexpr auto fields = std::make_tuple(
      optional_field("limit", &R::limit), optional_field("offset", &R::offset),
      optional_field("category", &R::category), optional_field("keyword", &R::keyword),
      optional_field("datasetId", &R::dataset_id), optional_field("region", &R::region),
      optional_field("stepName", &R::step_name), optional_field("grade", &R::grade),
      optional_field("color", &R::color), optional_field("dateCreatedGte", &R::date_created_gte),
      optional_field("dateCreatedLte", &R::date_created_lte),
      optional_field("sharpeGte", &R::sharpe_gte), optional_field("fitnessGte", &R::fitness_gte),
      optional_field("selfCorrelationLte", &R::self_correlation_lte),
      optional_field("sortBy", &R::sort_by), optional_field("sortOrder", &R::sort_order));
};
