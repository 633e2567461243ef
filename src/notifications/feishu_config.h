#pragma once
// The Feishu robot settings: one webhook address, one signing secret and a switch per
// event kind, kept as one JSON text in the bootstrap database (so they belong to the
// machine, not to a BRAIN account). There is no copy in memory: every reader loads
// them anew, so a saved change counts for the very next event.

#include <string>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "json/record.h"

namespace zyq::notifications {

struct FeishuNotificationEventSettings {
  bool qualified_found = true;
  bool task_completed = true;
  bool task_failed = true;
  bool alpha_sync_completed = true;
  bool qualified_check_completed = true;
};

struct FeishuNotificationConfig {
  std::string webhook_url;
  std::string secret;
  FeishuNotificationEventSettings event_settings;  // all on when the key is absent
};

// The save command's argument: the same keys and reading rules.
struct FeishuNotificationConfigInput : FeishuNotificationConfig {};

inline constexpr std::string_view kFeishuConfigKey = "notifications.feishu.config";
inline constexpr const char* kWebhookRequired = "Hook 链接不能为空";
inline constexpr const char* kSecretRequired = "密钥不能为空";
inline constexpr const char* kWebhookNotHttps = "通知地址必须是以 https:// 开头的飞书机器人地址";

// The stored settings, or the defaults (empty address and secret, every switch on) when
// nothing was saved yet. A stored text that breaks the reading rules fails with the
// JSON reader's text.
Result<FeishuNotificationConfig> load_feishu_config(const AppStorage& storage);

// Trims address and secret, refuses an empty one or an address that is neither https
// nor plain http to a loopback host, and replaces the stored row as a whole. Nothing is
// written on refusal.
Status save_feishu_config(const AppStorage& storage, const FeishuNotificationConfigInput& input);

}  // namespace zyq::notifications

template <>
struct zyq::json::RecordSpec<zyq::notifications::FeishuNotificationEventSettings> {
  using R = zyq::notifications::FeishuNotificationEventSettings;
  static constexpr std::string_view name = "FeishuNotificationEventSettings";
  static constexpr auto fields =
      std::make_tuple(required_field("qualifiedFound", &R::qualified_found),
                      required_field("taskCompleted", &R::task_completed),
                      required_field("taskFailed", &R::task_failed),
                      required_field("alphaSyncCompleted", &R::alpha_sync_completed),
                      required_field("qualifiedCheckCompleted", &R::qualified_check_completed));
};

template <>
struct zyq::json::RecordSpec<zyq::notifications::FeishuNotificationConfig> {
  using R = zyq::notifications::FeishuNotificationConfig;
  static constexpr std::string_view name = "FeishuNotificationConfig";
  static constexpr auto fields = std::make_tuple(
      required_field("webhookUrl", &R::webhook_url), required_field("secret", &R::secret),
      optional_field("eventSettings", &R::event_settings));
};

template <>
struct zyq::json::RecordSpec<zyq::notifications::FeishuNotificationConfigInput> {
  using R = zyq::notifications::FeishuNotificationConfig;
  static constexpr std::string_view name = "FeishuNotificationConfigInput";
  static constexpr auto fields = RecordSpec<R>::fields;
};
