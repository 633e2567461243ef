/*
 * Turns each notification event into a Feishu interactive card. Each event kind has a card_of
 * overload that fills a CardText with colour, title, subtitle, label/value fields and an optional
 * note, and render turns any CardText into the card JSON. build_event_card and event_enabled both
 * dispatch on the event variant with std::visit, so each new event kind needs a card_of overload
 * and a Switch case, or the code will not compile. The test card goes through the same render.
 */
#include "notifications/event_cards.h"

#include <chrono>
#include <utility>
#include <vector>

#include "storage/db/timestamp.h"

namespace zyq::notifications {
namespace {

using Field = std::pair<std::string, std::string>;

// Shared placeholder for a missing elapsed time and for an out-of-range test-card time.
constexpr const char* kMissingElapsed = "--";

json::JsonValue plain_text(const std::string& content) {
  return {{"tag", "plain_text"}, {"content", content}};
}

struct CardText {
  std::string template_name;
  std::string title;
  std::string subtitle;
  std::vector<Field> fields;
  const char* note = nullptr;  // no rule and no note when null
};

// Each field becomes a short column whose markdown is the bold label, a newline and the value; for
// example ("达标数", "7") gives "**达标数**\n7". All fields share one div element. The divider and the
// note come after it only when a note is set.
json::JsonValue render(const CardText& card) {
  json::JsonValue fields = json::JsonValue::array();
  for (const auto& [label, value] : card.fields) {
    fields.push_back({{"is_short", true},
                      {"text", {{"tag", "lark_md"}, {"content", "**" + label + "**\n" + value}}}});
  }
  json::JsonValue elements = json::JsonValue::array();
  elements.push_back({{"tag", "div"}, {"fields", std::move(fields)}});
  if (card.note) {
    elements.push_back({{"tag", "hr"}});
    elements.push_back(
        {{"tag", "note"}, {"elements", json::JsonValue::array({plain_text(card.note)})}});
  }
  json::JsonValue out = json::JsonValue::object();
  out["config"] = {{"wide_screen_mode", true}};
  out["header"] = {{"template", card.template_name},
                   {"title", plain_text(card.title)},
                   {"subtitle", plain_text(card.subtitle)}};
  out["elements"] = std::move(elements);
  return out;
}

std::string count(std::uint64_t n) { return std::to_string(n); }
// An absent elapsed text shows as "--" rather than an empty cell.
std::string elapsed(const std::optional<std::string>& text) {
  return text.value_or(kMissingElapsed);
}

CardText card_of(const QualifiedFound& e) {
  return {"orange",
          stage_word(e.step_name) + "跑出达标结果",
          "运行中提醒",
          {{"任务编号", e.task_number},
           {"数据集", e.dataset},
           {"中性化", e.neutralization},
           {"当前达标数", count(e.qualified)},
           {"当前进度", count(e.done) + "/" + count(e.total)}},
          "任务还在继续运行，你可以稍后回TolvaneAlpha工具看更完整的结果。"};
}

CardText card_of(const TaskCompleted& e) {
  return {"green",
          stage_word(e.step_name) + "任务完成",
          "任务结果通知",
          {{"任务编号", e.task_number},
           {"数据集", e.dataset},
           {"中性化", e.neutralization},
           {"用时", elapsed(e.elapsed)},
           {"总回测数", count(e.total)},
           {"已完成", count(e.completed)},
           {"失败数", count(e.failed)},
           {"达标数", count(e.qualified)}},
          "你可以回到TolvaneAlpha工具查看更详细的任务结果。"};
}

CardText card_of(const TaskFailed& e) {
  return {"red",
          stage_word(e.step_name) + "任务异常",
          "任务异常提醒",
          {{"任务编号", e.task_number},
           {"数据集", e.dataset},
           {"中性化", e.neutralization},
           {"异常原因", e.reason}},
          nullptr};
}

CardText card_of(const AlphaSyncCompleted& e) {
  return {"blue",
          "线上 Alpha 同步完成",
          e.subtitle.value_or("同步结果通知"),
          {{"已扫描", count(e.scanned)},
           {"已同步", count(e.synced)},
           {"已跳过", count(e.skipped)},
           {"失败数", count(e.failed)},
           {"用时", elapsed(e.elapsed)}},
          "TolvaneAlpha工具本地 Alpha 数据已经更新完成。"};
}

CardText card_of(const QualifiedCheckCompleted& e) {
  return {"turquoise",
          "达标检查完成",
          e.subtitle.value_or("检查结果通知"),
          {{"检查数量", count(e.processed)},
           {"成功数", count(e.succeeded)},
           {"失败数", count(e.failed)},
           {"可提交", count(e.submittable)},
           {"被拦截", count(e.blocked)},
           {"用时", elapsed(e.elapsed)}},
          "你可以在TolvaneAlpha工具继续筛选并处理可提交 Alpha。"};
}

}  // namespace

std::string stage_word(const std::string& step_name) {
  if (step_name == "step1") return "一阶段";
  if (step_name == "step2") return "二阶段";
  if (step_name == "step3") return "三阶段";
  return "任务";
}

json::JsonValue build_event_card(const NotificationEvent& event) {
  // The generic lambda picks the card_of overload that matches the variant's current alternative.
  return std::visit([](const auto& e) { return render(card_of(e)); }, event);
}

bool event_enabled(const FeishuNotificationEventSettings& settings,
                   const NotificationEvent& event) {
  // One call operator per event kind maps that kind to its own switch in the settings.
  struct Switch {
    const FeishuNotificationEventSettings& s;
    bool operator()(const QualifiedFound&) const { return s.qualified_found; }
    bool operator()(const TaskCompleted&) const { return s.task_completed; }
    bool operator()(const TaskFailed&) const { return s.task_failed; }
    bool operator()(const AlphaSyncCompleted&) const { return s.alpha_sync_completed; }
    bool operator()(const QualifiedCheckCompleted&) const { return s.qualified_check_completed; }
  };
  return std::visit(Switch{settings}, event);
}

json::JsonValue build_test_card(const std::string& time) {
  return render(
      {"blue",
       "TolvaneAlpha辅助工具",
       "飞书通知测试",
       {{"状态", "已连通"}, {"时间", time}},
       "这是一条来自TolvaneAlpha工具的测试通知，用于确认当前飞书机器人通知已经配置成功。"});
}

std::string test_card_time(Clock::TimePoint now) {
  using namespace std::chrono;
  // The year comes from the time point floored to whole days, so a time before the epoch still
  // gets its correct negative or earlier year.
  const int year = static_cast<int>(year_month_day(floor<days>(now)).year());
  // Years outside 0 to 9999 get the "--" placeholder and never reach format_db_timestamp.
  if (year < 0 || year > 9999) return kMissingElapsed;
  return format_db_timestamp(now);
}

}  // namespace zyq::notifications
