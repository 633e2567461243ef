/*
 * Feishu settings commands. Reading and saving go straight through to `app.state->storage`. The
 * test command loads the stored settings and refuses blank values before sending anything. It then
 * builds a card stamped with the app clock's time, posts it, and turns a failed post into a
 * user-facing sentence.
 */
#include "commands/notification_commands.h"

#include "app_state/app_state.h"
#include "base/white_space.h"
#include "notifications/event_cards.h"
#include "notifications/feishu_webhook.h"

namespace zyq::commands {

Result<JsonText> get_feishu_notification_config(App& app) {
  ZYQ_TRY(auto config, notifications::load_feishu_config(app.state->storage));
  return JsonText{json::to_json_text(config)};
}

Result<JsonText> save_feishu_notification_config(
    App& app, const notifications::FeishuNotificationConfigInput& input) {
  ZYQ_TRY_STATUS(notifications::save_feishu_config(app.state->storage, input));
  return JsonText::null();
}

Result<JsonText> send_feishu_test_notification(App& app) {
  ZYQ_TRY(auto config, notifications::load_feishu_config(app.state->storage));
  // Trimming makes whitespace-only values count as unset. The webhook is checked first, so when
  // both values are missing the webhook message is the one shown.
  if (trim_white_space(config.webhook_url).empty()) return make_error(kTestNeedsWebhook);
  if (trim_white_space(config.secret).empty()) return make_error(kTestNeedsSecret);
  const auto card = notifications::build_test_card(notifications::test_card_time(app.clock->now()));
  notifications::FeishuPostOptions options;
  // A non-owning pointer to the app's clock, used only during this post.
  options.clock = app.clock.get();
  auto posted = notifications::post_feishu_card(card, config.webhook_url, config.secret, options);
  if (!posted.ok()) return make_error(notifications::feishu_failure_user_text(posted.error()));
  return JsonText::null();
}

}  // namespace zyq::commands
