#include "app_service/alphas/alpha_sync_scope.h"

#include "app_service/alphas/alpha_dates.h"

namespace zyq::alphas {

std::string alpha_sync_scope_label(const AlphaSyncRequest& request) {
  if (!request.date_created_gte || !request.date_created_lte) return "全部数据";
  const std::string& lower = *request.date_created_gte;
  const std::string& upper = *request.date_created_lte;
  if (lower == upper) return "今天数据";
  const std::string range = lower + " 至 " + upper;
  const auto from = parse_alpha_date(lower);
  const auto to = parse_alpha_date(upper);
  if (!from || !to) return range;
  const auto days = (*to - *from).count();
  if (days >= 1) return "近 " + std::to_string(days + 1) + " 天数据";
  return range;
}

}  // namespace zyq::alphas
