/*
 * Implements the alpha library commands as thin layers over the alpha services and the BRAIN
 * client. Commands that reach BRAIN first take a client bound to the workspace's signed-in user.
 * They then fetch or patch the alpha and write BRAIN's answer into the local store before
 * replying. The local list opens the active workspace database directly and needs no session.
 * Submission answers become replies whose failure carries a JSON object, and the alpha detail is
 * written by hand in a fixed key order for the front end.
 */
#include "commands/alpha_library_commands.h"

#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/alphas/alpha_sync.h"
#include "app_state/app_state.h"
#include "base/white_space.h"
#include "commands/auth_commands.h"
#include "storage/db/app_databases.h"
#include "wqb/client/alpha.h"
#include "wqb/client/options.h"
#include "wqb/client/submission.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/dto/alpha_metrics.h"
#include "wqb/dto/alpha_settings.h"
#include "wqb/session/brain_session.h"
#include "wqb/session/session_manager.h"

namespace zyq::commands {
namespace {

// An error in the answer becomes the failure value as JSON; otherwise the success JSON is moved
// into a successful reply.
CommandReply submit_reply(SubmitCommandAnswer answer) {
  if (answer.error) return CommandReply::failure_value(JsonText::of(*answer.error));
  return CommandReply::success({std::move(answer.success_json)});
}

std::string trimmed(const std::string& text) { return std::string(trim_white_space(text)); }

}  // namespace

Result<nlohmann::ordered_json> brain_list_local_alphas(App& app,
                                                       const alphas::LocalAlphaListQuery& query) {
  // Reads the local database only, so it works without a BRAIN session.
  ZYQ_TRY(auto db, open_active_workspace_db(app.state->storage));
  return alphas::list_local_alphas(db, query);
}

Result<nlohmann::ordered_json> brain_start_qualified_alpha_check(
    App& app, const alphas::QualifiedAlphaCheckRequest& request) {
  // The client stays bound to the checked user; the task writes into the workspace that
  // is active now, whatever becomes active later.
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  // The mode is parsed before the workspace path is looked up, so a bad mode fails before storage
  // is consulted.
  ZYQ_TRY(auto mode, alphas::parse_qualified_check_mode(request.mode));
  ZYQ_TRY(auto workspace_db, alphas::active_workspace_path(app.state->storage));
  return alphas::start_qualified_alpha_check(app, request, mode, std::move(client), workspace_db);
}

Result<nlohmann::ordered_json> brain_get_qualified_alpha_check_status(App& app) {
  return alphas::qualified_check_status_answer(app);
}

// Keys go out in this fixed order. Scalar members use write_member, and the classifications and
// the five metric sets use their own writers with the same first flag, which keeps the commas
// between members right.
std::string write_alpha_detail(const AlphaItemDto& a) {
  std::string out = "{";
  bool first = true;
  json::write_member(out, first, "id", a.id);
  json::write_member(out, first, "alphaType", a.type);
  json::write_member(out, first, "author", a.author);
  // write_key emits only the separator and the key; the settings object is appended straight after
  // it by its own writer.
  json::detail::write_key(out, first, "settings");
  write_alpha_settings(a.settings, out);
  json::write_member(out, first, "regular", a.regular);
  json::write_member(out, first, "dateCreated", a.date_created);
  json::write_member(out, first, "dateSubmitted", a.date_submitted);
  json::write_member(out, first, "dateModified", a.date_modified);
  json::write_member(out, first, "name", a.name);
  json::write_member(out, first, "favorite", a.favorite);
  json::write_member(out, first, "hidden", a.hidden);
  json::write_member(out, first, "color", a.color);
  json::write_member(out, first, "category", a.category);
  json::write_member(out, first, "tags", a.tags);
  write_alpha_classifications(out, first, a.classifications);
  json::write_member(out, first, "grade", a.grade);
  json::write_member(out, first, "stage", a.stage);
  json::write_member(out, first, "status", a.status);
  write_alpha_metrics(out, first, "isMetrics", a.is);
  write_alpha_metrics(out, first, "osMetrics", a.os);
  write_alpha_metrics(out, first, "trainMetrics", a.train);
  write_alpha_metrics(out, first, "testMetrics", a.test);
  write_alpha_metrics(out, first, "prodMetrics", a.prod);
  json::write_member(out, first, "competitions", a.competitions);
  json::write_member(out, first, "themes", a.themes);
  json::write_member(out, first, "pyramids", a.pyramids);
  json::write_member(out, first, "pyramidThemes", a.pyramid_themes);
  json::write_member(out, first, "team", a.team);
  json::write_member(out, first, "origin", a.origin);
  out += '}';
  return out;
}

Result<JsonText> brain_sync_alpha_detail(App& app, const std::string& alpha_id) {
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(auto alpha, get_alpha(client, alpha_id));
  // The alpha is stored before the reply is built, so a storage failure fails the command even
  // though BRAIN answered.
  ZYQ_TRY_STATUS(alphas::upsert_alpha(*app.state, alpha, *app.clock));
  return JsonText{write_alpha_detail(alpha)};
}

CommandReply brain_submit_alpha(App& app, const std::string& alpha_id) {
  return submit_reply(zyq::brain_submit_alpha(*app.state, alpha_id));
}

CommandReply brain_get_alpha_submit_result(App& app, const std::string& alpha_id) {
  return submit_reply(zyq::brain_get_alpha_submit_result(*app.state, alpha_id));
}

// For idea "A", data "B" and operators "C" this gives "Idea:A \nRationale for data used:B
// \nRationale for operators used:C ".
std::string consultant_description(const ConsultantAlphaDescriptionInput& t) {
  return "Idea:" + t.idea + " \nRationale for data used:" + t.data_rationale +
         " \nRationale for operators used:" + t.operators_rationale + " ";
}

Result<JsonText> brain_prepare_consultant_alpha_submission(
    App& app, const ConsultantAlphaDescriptionInput& input) {
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(BrainSessionPtr session, authorized_session(client));
  // The consultant check comes before any input is checked. has_permission ignores ASCII case, so
  // "consultant" matches "CONSULTANT".
  if (!has_permission(session->permissions, "consultant")) return make_error(kNotConsultant);
  // Every field is trimmed first, so a value made only of white space counts as empty in the
  // checks below.
  const ConsultantAlphaDescriptionInput t{trimmed(input.alpha_id), trimmed(input.idea),
                                          trimmed(input.data_rationale),
                                          trimmed(input.operators_rationale)};
  if (t.alpha_id.empty()) return make_error("Alpha ID 不能为空");
  if (t.idea.empty()) return make_error("思路不能为空");
  if (t.data_rationale.empty()) return make_error("为什么使用这份数据不能为空");
  if (t.operators_rationale.empty()) return make_error("为什么使用这些算子不能为空");
  // The current alpha is fetched so that its name, color and tags can be resent unchanged
  // alongside the new description.
  ZYQ_TRY(auto current, get_alpha(client, t.alpha_id));
  BrainAlphaPatch patch;
  // The other editable properties go back as BRAIN holds them now; an absent category
  // stays unsent so it is never cleared.
  if (current.category) patch.category = current.category;
  patch.name = current.name;
  patch.color = current.color;
  patch.tags = current.tags;
  patch.description = consultant_description(t);
  ZYQ_TRY(auto changed, patch_alpha(client, t.alpha_id, patch));
  // BRAIN's answer to the patch, not the local input, is what gets stored.
  ZYQ_TRY_STATUS(alphas::upsert_alpha(*app.state, changed, *app.clock));
  // Success answers null; the updated alpha reaches the front end only through the local store.
  return JsonText::null();
}

Result<JsonText> brain_get_alpha_list_options(App& app, const std::string& user_id) {
  // The options text is already JSON and is passed through without being parsed.
  ZYQ_TRY(std::string answer, zyq::brain_get_alpha_list_options(*app.state, user_id));
  return JsonText{std::move(answer)};
}

}  // namespace zyq::commands
