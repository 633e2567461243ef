/*
 * Turns a synchronisation request's creation-date bounds into the scope label shown to the user
 * and checks that each bound is readable. A span of whole days is labelled by its day count, and
 * other cases show the raw bounds.
 */
#include "app_service/alphas/alpha_sync_scope.h"

#include "app_service/alphas/alpha_dates.h"
#include "base/utf8.h"

namespace zyq::alphas {

std::string alpha_sync_scope_label(const AlphaSyncRequest& request) {
  // Unless both bounds are given, the label is the all-data one.
  if (!request.date_created_gte || !request.date_created_lte) return "全部数据";
  const std::string& lower = *request.date_created_gte;
  const std::string& upper = *request.date_created_lte;
  // Equal texts are labelled as today's data without being parsed.
  if (lower == upper) return "今天数据";
  const std::string range = lower + " 至 " + upper;
  const auto from = parse_alpha_date(lower);
  const auto to = parse_alpha_date(upper);
  if (!from || !to) return range;
  const auto days = (*to - *from).count();
  // The count includes both ends: bounds six days apart give "近 7 天数据". A zero or negative span,
  // or an unreadable bound, shows the raw range.
  if (days >= 1) return "近 " + std::to_string(days + 1) + " 天数据";
  return range;
}

Status check_alpha_sync_bounds(const AlphaSyncRequest& request) {
  // An absent bound passes, and a bound is accepted in either the plain-date form or the RFC 3339
  // form.
  const auto check = [](const std::optional<std::string>& bound, const char* which) -> Status {
    if (!bound) return ok_status();
    const std::string& text = *bound;
    // RFC 3339 takes the blank-separated form with an offset as well.
    if (parse_alpha_date(text) || parse_rfc3339(text)) return ok_status();
    // The message shows only the prefix utf8_prefix_length returns for a limit of 64, with "..."
    // appended when the text was cut.
    const std::size_t cut = utf8_prefix_length(text, 64, /*stop_at_malformed=*/true);
    std::string shown = text.substr(0, cut);
    if (cut < text.size()) shown += "...";
    return make_error(std::string("同步") + which + "日期格式无效：「" + shown +
                      "」，请使用 YYYY-MM-DD 或带时区的日期时间");
  };
  // The start bound is checked first, and its error is returned without checking the end bound.
  ZYQ_TRY_STATUS(check(request.date_created_gte, "起始"));
  return check(request.date_created_lte, "结束");
}

}  // namespace zyq::alphas
