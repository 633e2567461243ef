/*
 * Checks the fields all three step requests share in one place. Each request is reduced to the
 * same five text views and a run limit, and the fields are tested in a fixed order. The first
 * failure, prefixed with the step name, is returned, e.g. "step2 region 不能为空".
 */
#include "app_service/generation/step_request_validation.h"

#include <string>
#include <string_view>

#include "app_service/generation/text_rules.h"

namespace zyq {
namespace {

struct CheckedFields {
  std::string_view strategy_id, region, universe, instrument_type, neutralization;
  std::uint64_t max_run;
};

// A value counts as blank when it is empty after white-space trimming, so a value of only spaces
// fails too. max_run only has to be non-zero.
Status validate_fields(std::string_view step, const CheckedFields& f) {
  const auto blank = [](std::string_view v) { return trim_white_space(v).empty(); };
  const auto fail = [&](std::string_view what) {
    return make_error(std::string(step) + " " + std::string(what));
  };
  if (blank(f.strategy_id)) return fail("strategy_id 不能为空");
  if (blank(f.region)) return fail("region 不能为空");
  if (blank(f.universe)) return fail("universe 不能为空");
  if (blank(f.instrument_type)) return fail("instrument_type 不能为空");
  if (blank(f.neutralization)) return fail("neutralization 不能为空");
  if (f.max_run == 0) return fail("max_run 必须大于 0");
  return ok_status();
}

// Works for any request type with these six members. The views point into the request, which must
// outlive the returned fields.
template <class Request>
CheckedFields checked_fields(const Request& r) {
  return {r.strategy_id, r.region, r.universe, r.instrument_type, r.neutralization, r.max_run};
}

}  // namespace

Status validate_step1_request(const Step1FlowRequest& request) {
  return validate_fields("step1", checked_fields(request));
}
Status validate_step2_request(const Step2FlowRequest& request) {
  return validate_fields("step2", checked_fields(request));
}
Status validate_step3_request(const Step3FlowRequest& request) {
  return validate_fields("step3", checked_fields(request));
}

}  // namespace zyq
