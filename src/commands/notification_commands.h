#pragma once
// The Feishu settings commands and the test card.

#include "base/result.h"
#include "notifications/feishu_config.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

inline constexpr const char* kTestNeedsWebhook = "请先配置 Hook 链接";
inline constexpr const char* kTestNeedsSecret = "请先配置密钥";

// {"webhookUrl":…,"secret":…,"eventSettings":{…}}: the stored settings or the defaults.
Result<JsonText> get_feishu_notification_config(App& app);

// Replaces the stored settings; answers null.
Result<JsonText> save_feishu_notification_config(
    App& app, const notifications::FeishuNotificationConfigInput& input);

// Posts the test card with the stored settings (whatever the switches say); answers
// null, or a Chinese sentence naming why the robot did not take it.
Result<JsonText> send_feishu_test_notification(App& app);

}  // namespace zyq::commands
