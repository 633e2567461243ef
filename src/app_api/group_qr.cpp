/*
 * Asks the maker service for a community group's entry, either the consultants' group or the
 * gold-tier group. Both public calls describe themselves with a GroupCall of path and error texts
 * and pass a JSON payload to lookup. lookup builds a client, stamps the envelope with the
 * context's identity and formatted time, and posts it through post_app_api. It then turns a
 * non-200 code or a missing data member into an error. The gold call first requires a trimmed,
 * non-empty user id.
 */
#include "app_api/group_qr.h"

#include "base/log.h"
#include "base/rfc3339.h"
#include "base/white_space.h"

namespace zyq::app_api {
namespace {

// Renders an optional as Some("text") or None for the debug log.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(\"" + *text + "\")" : std::string("None");
}

struct GroupCall {
  std::string_view path;
  std::string time_failure;  // the formatting failure's text
  std::string failure;       // the command's Chinese text for every call failure
  std::string missing_data;
};

Result<GoldGroupQrInfo> lookup(const GroupLookupContext& context, const GroupCall& call,
                               std::string payload, bool log_reply) {
  // A new client is built for every lookup.
  ZYQ_TRY(auto client, make_app_api_client(context.settings));
  auto time = format_client_time(context.now);
  // A time that cannot be formatted ends the lookup before any request is sent.
  if (!time) return make_error(call.time_failure);
  AppApiRequest request;
  request.token = context.token;
  request.operator_id = context.operator_id;
  request.client_time = std::move(time);
  request.client_version = context.client_version;
  request.request = std::move(payload);
  auto reply = post_app_api<GoldGroupQrInfo>(*client, context.settings, call.path, request);
  // Transport, status and parse errors all keep their cause under the command's Chinese failure
  // text.
  if (!reply.ok()) return std::move(reply).error().context(call.failure);
  // Only the master lookup passes true here.
  if (log_reply) {
    logger("zyq_qorvel_lib::app_api")
        ->debug("[wechatGroup] getMasterGroupQr 响应: code={}, msg={}, info={}", reply->code,
                debug_optional(reply->msg), debug_optional(reply->info));
  }
  // A refusal reports "msg", else "info", else call.failure.
  if (reply->code != 200) return make_error(service_refusal_text(*reply, call.failure));
  if (!reply->data) return make_error(call.missing_data);
  return std::move(*reply->data);
}

}  // namespace

std::optional<std::string> format_client_time(std::chrono::system_clock::time_point now) {
  return format_rfc3339(
      OffsetDateTime{std::chrono::time_point_cast<std::chrono::nanoseconds>(now)});
}

Result<GoldGroupQrInfo> get_master_group_qr(const GroupLookupContext& context) {
  const GroupCall call{kMasterGroupPath, "failed to format master group clientTime",
                       "获取顾问群二维码失败", "获取顾问群二维码成功但返回缺少 data"};
  // The payload is AppApiRequestData with an empty data string.
  return lookup(context, call, json::to_json_text(AppApiRequestData{}), true);
}

Result<GoldGroupQrInfo> get_gold_group_qr(const GroupLookupContext& context,
                                          const GoldGroupQrLookupInput& input,
                                          const std::optional<std::string>& wq_user_id) {
  // A missing id, or one made only of white space, ends up empty and is refused before any client
  // is built.
  const std::string user_id(wq_user_id ? trim_white_space(*wq_user_id) : std::string_view());
  if (user_id.empty()) return make_error("请先完成 Brain 登录后再申请金牌群");
  // Negative points are sent as 0 (e.g. -5 becomes 0, while 120 stays 120), and the level is
  // always kGoldUserLevel, whatever input.user_level holds.
  GoldGroupQrRequest payload{user_id, input.points > 0 ? input.points : 0,
                             std::string(kGoldUserLevel)};
  const GroupCall call{kGoldGroupPath, "failed to format gold group clientTime",
                       "获取金牌群二维码失败", "获取金牌群二维码成功但返回缺少 data"};
  return lookup(context, call, json::to_json_text(payload), false);
}

}  // namespace zyq::app_api
