#include "wqb/dto/step_requests.h"

#include <functional>
#include <limits>
#include <string_view>

#include "json/errors.h"
#include "json/value.h"

namespace zyq {

Step1GeneratorConfig default_step1_generator_config() {
  Step1GeneratorConfig c;
  c.backfill_days = 120;
  c.winsorize_std = 4;
  c.ts_windows = {5, 22, 66, 120, 240};
  c.basic_ops = {"log",   "sqrt",     "reverse", "rank",     "zscore",   "normalize", "abs",
                 "sign",  "inverse",  "winsorize", "quantile", "scale", "densify",
                 "days_from_last_change"};
  c.ts_ops = {"ts_rank",        "ts_zscore",   "ts_delta",  "ts_sum",      "ts_mean",
              "ts_quantile",    "ts_count_nans", "ts_decay_linear", "ts_arg_min", "ts_arg_max",
              "ts_product",     "ts_delay",    "ts_av_diff", "ts_scale",   "ts_std_dev",
              "ts_backfill"};
  c.vec_ops = {"vec_avg", "vec_sum"};
  c.group_ops = {"group_neutralize", "group_rank", "group_scale", "group_zscore"};
  c.include_group_ops = false;
  c.include_decay_output = false;
  c.decay = 5;
  return c;
}

namespace {

template <class Q>
Q seed_query_defaults(std::vector<std::string> tags, double sharpe, double fitness) {
  Q q;
  q.tags = std::move(tags);
  q.region = "USA";
  q.universe = "TOP3000";
  q.delay = 1;
  q.instrument_type = "EQUITY";
  q.status = "UNSUBMITTED";
  q.sharpe_threshold = sharpe;
  q.fitness_threshold = fitness;
  q.min_long_count = 100;
  q.min_short_count = 100;
  return q;
}

}  // namespace

Step2SeedQuery default_step2_seed_query() {
  return seed_query_defaults<Step2SeedQuery>({"analyst4_usa_1step", "analyst4_USA_step1"}, 0.75, 0.5);
}

Step3SeedQuery default_step3_seed_query() {
  return seed_query_defaults<Step3SeedQuery>({"analyst4_usa_2step", "analyst4_USA_step2"}, 1.0, 0.75);
}

// ---- Strict readers -------------------------------------------------------------------

namespace {

using json::JsonValue;

// Declared up front so that the templates below find every overload.
Status read_value(const JsonValue& v, std::string& out);
Status read_value(const JsonValue& v, std::optional<std::string>& out);
Status read_value(const JsonValue& v, bool& out);
Status read_value(const JsonValue& v, double& out);
Status read_value(const JsonValue& v, std::int32_t& out);
Status read_value(const JsonValue& v, std::int64_t& out);
Status read_value(const JsonValue& v, std::uint64_t& out);
template <class T>
Status read_value(const JsonValue& v, std::vector<T>& out);
Status read_value(const JsonValue& v, Step1GeneratorConfig& out);
Status read_value(const JsonValue& v, Step2SeedQuery& out);
Status read_value(const JsonValue& v, Step3SeedQuery& out);

Error type_error(const JsonValue& v, std::string_view expected) {
  return make_error(json::invalid_type(json::describe_value(v), expected));
}

Status read_value(const JsonValue& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return ok_status();
}

Status read_value(const JsonValue& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return ok_status();
  }
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return ok_status();
}

Status read_value(const JsonValue& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  out = v.get<bool>();
  return ok_status();
}

Status read_value(const JsonValue& v, double& out) {
  if (!v.is_number()) return type_error(v, "f64");
  out = v.get<double>();
  return ok_status();
}

// Integers: only integer literals, within the field's range.
template <class Int>
Status read_integer(const JsonValue& v, Int& out, std::string_view expected) {
  if (!v.is_number_integer()) return type_error(v, expected);
  const auto out_of_range = [&] { return make_error(json::invalid_value(json::describe_value(v), expected)); };
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return out_of_range();
    out = static_cast<Int>(u);
    return ok_status();
  }
  const auto i = v.get<std::int64_t>();
  if constexpr (std::is_unsigned_v<Int>) {
    if (i < 0) return out_of_range();
  } else {
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return out_of_range();
  }
  out = static_cast<Int>(i);
  return ok_status();
}

Status read_value(const JsonValue& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read_value(const JsonValue& v, std::int64_t& out) { return read_integer(v, out, "i64"); }
Status read_value(const JsonValue& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }

template <class T>
Status read_value(const JsonValue& v, std::vector<T>& out) {
  if (!v.is_array()) return type_error(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    ZYQ_TRY_STATUS(read_value(element, item));
    out.push_back(std::move(item));
  }
  return ok_status();
}

// One declared key of a record: how to read it into the record and whether it must be given.
template <class Rec>
struct Field {
  std::string_view key;
  bool required;
  std::function<Status(const JsonValue&, Rec&)> read;
};

template <class Rec, class T>
Field<Rec> field(std::string_view key, bool required, T Rec::*member) {
  return {key, required, [member](const JsonValue& v, Rec& r) { return read_value(v, r.*member); }};
}

template <class Rec, class Base, class T>
Field<Rec> base_field(std::string_view key, bool required, T Base::*member) {
  return {key, required, [member](const JsonValue& v, Rec& r) { return read_value(v, r.*member); }};
}

struct RecordShape {
  std::string_view name;          // "Step1FlowRequest"
  std::size_t min_array_length;  // trailing fields that may be left off an array
};

// Reads an object (declared keys by name, others skipped) or an array (values in
// declaration order). Fields that are not given keep the defaults `rec` starts with.
template <class Rec>
Result<Rec> read_record(const JsonValue& v, const RecordShape& shape, const std::vector<Field<Rec>>& fields,
                        Rec rec) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != it.key()) continue;
        ZYQ_TRY_STATUS(fields[i].read(it.value(), rec));
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return make_error(json::missing_field(fields[i].key));
    return rec;
  }
  if (v.is_array()) {
    if (v.size() > fields.size())
      return make_error(json::invalid_length(v.size(), json::kFewerElements));
    if (v.size() < shape.min_array_length)
      return make_error(json::invalid_length(v.size(), json::struct_length_expectation(shape.name, fields.size())));
    for (std::size_t i = 0; i < v.size(); ++i) ZYQ_TRY_STATUS(fields[i].read(v[i], rec));
    return rec;
  }
  return type_error(v, json::struct_expectation(shape.name));
}

const std::vector<Field<Step1GeneratorConfig>>& generator_config_fields() {
  using C = Step1GeneratorConfig;
  static const std::vector<Field<C>> fields{
      field("backfillDays", true, &C::backfill_days),   field("winsorizeStd", true, &C::winsorize_std),
      field("tsWindows", true, &C::ts_windows),         field("basicOps", true, &C::basic_ops),
      field("tsOps", true, &C::ts_ops),                 field("vecOps", true, &C::vec_ops),
      field("groupOps", true, &C::group_ops),           field("includeGroupOps", true, &C::include_group_ops),
      field("includeDecayOutput", true, &C::include_decay_output), field("decay", true, &C::decay),
  };
  return fields;
}

Status read_value(const JsonValue& v, Step1GeneratorConfig& out) {
  ZYQ_TRY(out, read_record(v, {"Step1GeneratorConfig", 10}, generator_config_fields(), Step1GeneratorConfig{}));
  return ok_status();
}

template <class Q>
std::vector<Field<Q>> seed_query_fields() {
  using S = SeedQuery;
  return {
      base_field<Q>("tags", false, &S::tags),
      base_field<Q>("region", false, &S::region),
      base_field<Q>("universe", false, &S::universe),
      base_field<Q>("delay", false, &S::delay),
      base_field<Q>("instrumentType", false, &S::instrument_type),
      base_field<Q>("status", false, &S::status),
      base_field<Q>("dateCreatedGte", false, &S::date_created_gte),
      base_field<Q>("dateCreatedLt", false, &S::date_created_lt),
      base_field<Q>("sharpeThreshold", false, &S::sharpe_threshold),
      base_field<Q>("fitnessThreshold", false, &S::fitness_threshold),
      base_field<Q>("minLongCount", false, &S::min_long_count),
      base_field<Q>("minShortCount", false, &S::min_short_count),
  };
}

Status read_value(const JsonValue& v, Step2SeedQuery& out) {
  static const auto fields = seed_query_fields<Step2SeedQuery>();
  ZYQ_TRY(out, read_record(v, {"Step2SeedQuery", 0}, fields, default_step2_seed_query()));
  return ok_status();
}

Status read_value(const JsonValue& v, Step3SeedQuery& out) {
  static const auto fields = seed_query_fields<Step3SeedQuery>();
  ZYQ_TRY(out, read_record(v, {"Step3SeedQuery", 0}, fields, default_step3_seed_query()));
  return ok_status();
}

template <class R>
std::vector<Field<R>> seed_flow_fields() {
  using B = SeedFlowRequest<decltype(R{}.seed_query)>;
  return {
      base_field<R>("strategyId", true, &B::strategy_id),
      base_field<R>("datasetId", true, &B::dataset_id),
      base_field<R>("region", true, &B::region),
      base_field<R>("delay", true, &B::delay),
      base_field<R>("universe", true, &B::universe),
      base_field<R>("instrumentType", true, &B::instrument_type),
      base_field<R>("neutralization", true, &B::neutralization),
      base_field<R>("maxRun", true, &B::max_run),
      base_field<R>("seedQuery", false, &B::seed_query),
  };
}

}  // namespace

Result<Step1FlowRequest> deserialize_step1_flow_request(const nlohmann::json& value) {
  using R = Step1FlowRequest;
  static const std::vector<Field<R>> fields{
      field("strategyId", true, &R::strategy_id),
      field("datasetId", true, &R::dataset_id),
      field("region", true, &R::region),
      field("delay", true, &R::delay),
      field("universe", true, &R::universe),
      field("instrumentType", true, &R::instrument_type),
      field("neutralization", true, &R::neutralization),
      field("maxRun", true, &R::max_run),
      field("search", false, &R::search),
      field("decay", false, &R::decay),
      field("step1Config", false, &R::step1_config),
  };
  return read_record(value, {"Step1FlowRequest", 9}, fields, Step1FlowRequest{});
}

Result<Step2FlowRequest> deserialize_step2_flow_request(const nlohmann::json& value) {
  static const auto fields = seed_flow_fields<Step2FlowRequest>();
  return read_record(value, {"Step2FlowRequest", 8}, fields, Step2FlowRequest{});
}

Result<Step3FlowRequest> deserialize_step3_flow_request(const nlohmann::json& value) {
  static const auto fields = seed_flow_fields<Step3FlowRequest>();
  return read_record(value, {"Step3FlowRequest", 8}, fields, Step3FlowRequest{});
}

}  // namespace zyq
