#pragma once
// The interactive cards: one per event kind and the test card. Objects come out with
// their members in ascending byte order of the keys (the parsed value's own order).

#include <string>

#include "app_state/notification_event.h"
#include "base/clock.h"
#include "json/value.h"
#include "notifications/feishu_config.h"

namespace zyq::notifications {

// "一阶段", "二阶段", "三阶段" for exactly "step1", "step2", "step3"; "任务" otherwise.
std::string stage_word(const std::string& step_name);

json::JsonValue build_event_card(const NotificationEvent& event);

// Whether the settings announce this kind of event.
bool event_enabled(const FeishuNotificationEventSettings& settings, const NotificationEvent& event);

// The test card; `time` is shown under "时间".
json::JsonValue build_test_card(const std::string& time);

// RFC 3339 UTC with the fraction only when not zero ("--" outside the years 0 to 9999).
std::string test_card_time(Clock::TimePoint now);

}  // namespace zyq::notifications
