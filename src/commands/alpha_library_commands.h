#pragma once
// The alpha library commands: the local list, the qualified-alpha check, one alpha's
// detail, its submission and the consultant description, and the alpha-list options.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_service/alphas/local_alpha_query.h"
#include "app_service/alphas/qualified_check.h"
#include "base/result.h"
#include "commands/command.h"
#include "json/record.h"
#include "runtime/app.h"
#include "runtime/json_text.h"
#include "wqb/dto/alpha_item.h"

namespace zyq::commands {

struct ConsultantAlphaDescriptionInput {
  std::string alpha_id;
  std::string idea;
  std::string data_rationale;
  std::string operators_rationale;
};

inline constexpr const char* kNotConsultant = "当前账号不是顾问权限，不能使用顾问提交流程";

// {"total", "items"} of the active workspace.
Result<nlohmann::ordered_json> brain_list_local_alphas(App& app,
                                                       const alphas::LocalAlphaListQuery& query);

// Starts a check (or answers the running one's status unchanged).
Result<nlohmann::ordered_json> brain_start_qualified_alpha_check(
    App& app, const alphas::QualifiedAlphaCheckRequest& request);
Result<nlohmann::ordered_json> brain_get_qualified_alpha_check_status(App& app);

// GET /alphas/{id}, stored, then answered in the front end's form.
Result<JsonText> brain_sync_alpha_detail(App& app, const std::string& alpha_id);

// Reject with the submission failure object instead of a text.
CommandReply brain_submit_alpha(App& app, const std::string& alpha_id);
CommandReply brain_get_alpha_submit_result(App& app, const std::string& alpha_id);

// Writes the three-part description into the alpha on BRAIN and stores the answer.
Result<JsonText> brain_prepare_consultant_alpha_submission(
    App& app, const ConsultantAlphaDescriptionInput& input);

Result<JsonText> brain_get_alpha_list_options(App& app, const std::string& user_id);

// The alpha in the front end's form: 34 keys, absent values as null.
std::string write_alpha_detail(const AlphaItemDto& alpha);

// "Idea:{idea} \nRationale for data used:{data} \nRationale for operators used:{ops} ".
std::string consultant_description(const ConsultantAlphaDescriptionInput& trimmed);

}  // namespace zyq::commands

template <>
struct zyq::json::RecordSpec<zyq::commands::ConsultantAlphaDescriptionInput> {
  using R = zyq::commands::ConsultantAlphaDescriptionInput;
  static constexpr std::string_view name = "ConsultantAlphaDescriptionInput";
  static constexpr auto fields =
      std::make_tuple(required_field("alphaId", &R::alpha_id), required_field("idea", &R::idea),
                      required_field("dataRationale", &R::data_rationale),
                      required_field("operatorsRationale", &R::operators_rationale));
};
