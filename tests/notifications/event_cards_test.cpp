// The card of each event kind and the test card, compared as whole JSON texts.

#include "notifications/event_cards.h"

#include <gtest/gtest.h>

namespace zyq::notifications {
namespace {

// The goldens list keys in sorted order with no spaces, so any change of key, order or spacing in
// a card fails the comparison.
std::string text_of(const json::JsonValue& card) { return card.dump(); }

// One expected card: a label for SCOPED_TRACE, the event to render, and the full compact JSON
// text.
struct Golden {
  const char* name;
  NotificationEvent event;
  std::string json;
};

// Built once on first call, as a function-local static, and returned by reference to each caller.
const std::vector<Golden>& goldens() {
  // One row per event kind. QualifiedFound shows progress as its second count over its first
  // (12/40) and its last count as the qualified total; TaskCompleted with no finish time shows --
  // as its elapsed value; TaskFailed has no hr or note block and keeps an empty dataset empty;
  // AlphaSyncCompleted's label becomes the subtitle; QualifiedCheckCompleted with no label gets
  // the default subtitle and prints the largest uint64, 18446744073709551615, in full.
  static const std::vector<Golden> rows = {
      {"qualified found, id already cut, progress without spaces",
       QualifiedFound{"step1", "abcd1234", "analyst4", "SUBINDUSTRY", 40, 12, 3},
       R"({"config":{"wide_screen_mode":true},"elements":[{"fields":[)"
       R"({"is_short":true,"text":{"content":"**任务编号**\nabcd1234","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**数据集**\nanalyst4","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**中性化**\nSUBINDUSTRY","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**当前达标数**\n3","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**当前进度**\n12/40","tag":"lark_md"}}],"tag":"div"},)"
       R"({"tag":"hr"},{"elements":[{"content":"任务还在继续运行，你可以稍后回TolvaneAlpha工具看更完整的结果。",)"
       R"("tag":"plain_text"}],"tag":"note"}],"header":{"subtitle":{"content":"运行中提醒","tag":"plain_text"},)"
       R"("template":"orange","title":{"content":"一阶段跑出达标结果","tag":"plain_text"}}})"},
      {"task completed without a finish time",
       TaskCompleted{"step2", "run-0123456789", "fundamental6", "MARKET", std::nullopt, 100, 97, 3,
                     0},
       R"({"config":{"wide_screen_mode":true},"elements":[{"fields":[)"
       R"({"is_short":true,"text":{"content":"**任务编号**\nrun-0123456789","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**数据集**\nfundamental6","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**中性化**\nMARKET","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**用时**\n--","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**总回测数**\n100","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**已完成**\n97","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**失败数**\n3","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**达标数**\n0","tag":"lark_md"}}],"tag":"div"},)"
       R"({"tag":"hr"},{"elements":[{"content":"你可以回到TolvaneAlpha工具查看更详细的任务结果。",)"
       R"("tag":"plain_text"}],"tag":"note"}],"header":{"subtitle":{"content":"任务结果通知","tag":"plain_text"},)"
       R"("template":"green","title":{"content":"二阶段任务完成","tag":"plain_text"}}})"},
      {"task failed: the field block only", TaskFailed{"step3", "r-1", "", "SECTOR", "原因"},
       R"({"config":{"wide_screen_mode":true},"elements":[{"fields":[)"
       R"({"is_short":true,"text":{"content":"**任务编号**\nr-1","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**数据集**\n","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**中性化**\nSECTOR","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**异常原因**\n原因","tag":"lark_md"}}],"tag":"div"}],)"
       R"("header":{"subtitle":{"content":"任务异常提醒","tag":"plain_text"},"template":"red",)"
       R"("title":{"content":"三阶段任务异常","tag":"plain_text"}}})"},
      {"alpha sync with a scope label",
       AlphaSyncCompleted{"近 7 天数据", "1 分 5 秒", 320, 300, 18, 2},
       R"({"config":{"wide_screen_mode":true},"elements":[{"fields":[)"
       R"({"is_short":true,"text":{"content":"**已扫描**\n320","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**已同步**\n300","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**已跳过**\n18","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**失败数**\n2","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**用时**\n1 分 5 秒","tag":"lark_md"}}],"tag":"div"},)"
       R"({"tag":"hr"},{"elements":[{"content":"TolvaneAlpha工具本地 Alpha 数据已经更新完成。",)"
       R"("tag":"plain_text"}],"tag":"note"}],"header":{"subtitle":{"content":"近 7 天数据","tag":"plain_text"},)"
       R"("template":"blue","title":{"content":"线上 Alpha 同步完成","tag":"plain_text"}}})"},
      {"qualified check without a scope label",
       QualifiedCheckCompleted{std::nullopt, "12 秒", 18446744073709551615ull, 9, 1, 4, 5},
       R"({"config":{"wide_screen_mode":true},"elements":[{"fields":[)"
       R"({"is_short":true,"text":{"content":"**检查数量**\n18446744073709551615","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**成功数**\n9","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**失败数**\n1","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**可提交**\n4","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**被拦截**\n5","tag":"lark_md"}},)"
       R"({"is_short":true,"text":{"content":"**用时**\n12 秒","tag":"lark_md"}}],"tag":"div"},)"
       R"({"tag":"hr"},{"elements":[{"content":"你可以在TolvaneAlpha工具继续筛选并处理可提交 Alpha。",)"
       R"("tag":"plain_text"}],"tag":"note"}],"header":{"subtitle":{"content":"检查结果通知","tag":"plain_text"},)"
       R"("template":"turquoise","title":{"content":"达标检查完成","tag":"plain_text"}}})"},
  };
  return rows;
}

TEST(EventCards, EachKindRendersItsExactCard) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    // Rendering, dumping and comparing the whole card text catches a change anywhere in it, not
    // only in the fields a test reads.
    EXPECT_EQ(text_of(build_event_card(g.event)), g.json);
  }
}

TEST(EventCards, TitlesSubtitlesAndElapsedEdges) {
  // Both lambdas build the card afresh and read one header string, so each check renders its own
  // event.
  auto title = [](const NotificationEvent& e) {
    return build_event_card(e)["header"]["title"]["content"].get<std::string>();
  };
  auto subtitle = [](const NotificationEvent& e) {
    return build_event_card(e)["header"]["subtitle"]["content"].get<std::string>();
  };
  // The stage word matches the step name exactly.
  EXPECT_EQ(title(TaskCompleted{"step3"}), "三阶段任务完成");
  // An unknown step, a different case, a trailing space and the empty string all fall back to the
  // generic stage word, which for TaskCompleted repeats the word before the fixed suffix.
  for (const char* step : {"step4", "Step1", "step1 ", ""}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(title(TaskCompleted{step}), "任务任务完成");
    EXPECT_EQ(title(QualifiedFound{step}), "任务跑出达标结果");
  }
  // Default-constructed events have no label, so each kind uses its own default subtitle.
  EXPECT_EQ(subtitle(AlphaSyncCompleted{}), "同步结果通知");
  EXPECT_EQ(subtitle(QualifiedCheckCompleted{}), "检查结果通知");
  // Present but empty stays empty.
  EXPECT_EQ(subtitle(AlphaSyncCompleted{std::string()}), "");
  EXPECT_EQ(subtitle(QualifiedCheckCompleted{std::string()}), "");
  const auto sync = build_event_card(AlphaSyncCompleted{});
  // The sync card's fifth field is elapsed time; a default event has none, so it shows --.
  EXPECT_EQ(sync["elements"][0]["fields"][4]["text"]["content"], "**用时**\n--");
}

TEST(EventCards, EachSwitchGovernsOnlyItsKind) {
  const std::vector<NotificationEvent> events = {QualifiedFound{}, TaskCompleted{}, TaskFailed{},
                                                 AlphaSyncCompleted{}, QualifiedCheckCompleted{}};
  // Pointers to members listed in the same order as events, so index off names both the switch
  // turned off and the event it should silence.
  bool FeishuNotificationEventSettings::*switches[] = {
      &FeishuNotificationEventSettings::qualified_found,
      &FeishuNotificationEventSettings::task_completed,
      &FeishuNotificationEventSettings::task_failed,
      &FeishuNotificationEventSettings::alpha_sync_completed,
      &FeishuNotificationEventSettings::qualified_check_completed};
  for (std::size_t off = 0; off < 5; ++off) {
    // A default-constructed settings object must enable every kind, since all four other kinds are
    // expected to pass.
    FeishuNotificationEventSettings settings;
    settings.*switches[off] = false;
    for (std::size_t kind = 0; kind < 5; ++kind) {
      // True for every kind except the one whose switch is off.
      EXPECT_EQ(event_enabled(settings, events[kind]), kind != off) << off << " " << kind;
    }
  }
}

TEST(TestCard, ExactCardAndItsTime) {
  // The test card takes the time text as given and puts it in its second field.
  EXPECT_EQ(
      text_of(build_test_card("2026-05-08T03:04:05Z")),
      R"({"config":{"wide_screen_mode":true},"elements":[{"fields":[)"
      R"({"is_short":true,"text":{"content":"**状态**\n已连通","tag":"lark_md"}},)"
      R"({"is_short":true,"text":{"content":"**时间**\n2026-05-08T03:04:05Z","tag":"lark_md"}}],"tag":"div"},)"
      R"({"tag":"hr"},{"elements":[{"content":"这是一条来自TolvaneAlpha工具的测试通知，)"
      R"(用于确认当前飞书机器人通知已经配置成功。","tag":"plain_text"}],"tag":"note"}],)"
      R"("header":{"subtitle":{"content":"飞书通知测试","tag":"plain_text"},"template":"blue",)"
      R"("title":{"content":"TolvaneAlpha辅助工具","tag":"plain_text"}}})");

  using namespace std::chrono;
  // A whole number of seconds since the epoch, with no fraction.
  const Clock::TimePoint whole{seconds{1'778'209'445}};
  // A zero fraction is left out entirely.
  EXPECT_EQ(test_card_time(whole), "2026-05-08T03:04:05Z");
  // 250 ms is fraction .250000000; trailing zeros are trimmed to .25.
  EXPECT_EQ(test_card_time(whole + milliseconds{250}), "2026-05-08T03:04:05.25Z");
  // 7 ns needs all nine fraction digits, so the leading zeros stay.
  EXPECT_EQ(test_card_time(whole + nanoseconds{7}), "2026-05-08T03:04:05.000000007Z");
}

}  // namespace
}  // namespace zyq::notifications
