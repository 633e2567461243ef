/*
 * Reads and writes the Feishu robot settings as one JSON text stored under a single key in the
 * bootstrap database's bootstrap_meta table. load_feishu_config returns the defaults when no row
 * exists, and otherwise returns the parsed record or the reader's error. save_feishu_config trims
 * and checks the input, then writes one upsert, so the stored row is replaced as a whole.
 */
#include "notifications/feishu_config.h"

#include "base/white_space.h"
#include "http/url.h"
#include "storage/db/app_databases.h"

namespace zyq::notifications {

Result<FeishuNotificationConfig> load_feishu_config(const AppStorage& storage) {
  ZYQ_TRY(auto db, open_bootstrap_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("SELECT value FROM bootstrap_meta WHERE key = ?1"));
  stmt.bind_text(1, kFeishuConfigKey);
  // The key is the table's conflict target in the save below, so at most one row can match and a
  // single step is enough.
  ZYQ_TRY(bool row, stmt.step());
  // A missing row is not an error: the defaults have an empty address and secret, which the sink
  // treats as "do not send".
  if (!row) return FeishuNotificationConfig{};
  return json::read_json_text<FeishuNotificationConfig>(stmt.text(0));
}

Status save_feishu_config(const AppStorage& storage, const FeishuNotificationConfigInput& input) {
  FeishuNotificationConfig config;
  config.webhook_url = std::string(trim_white_space(input.webhook_url));
  config.secret = std::string(trim_white_space(input.secret));
  config.event_settings = input.event_settings;
  // All checks run before the database is opened, so a refused input writes nothing. The stored
  // values are the trimmed ones.
  if (config.webhook_url.empty()) return make_error(kWebhookRequired);
  if (config.secret.empty()) return make_error(kSecretRequired);
  // The signed card must not travel in clear to a remote host.
  if (!http::is_https_or_loopback_url(config.webhook_url)) return make_error(kWebhookNotHttps);

  const std::string text = json::to_json_text(config);
  ZYQ_TRY(auto db, open_bootstrap_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("INSERT INTO bootstrap_meta(key, value)\n"
                                "VALUES(?1, ?2)\n"
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  // ON CONFLICT replaces the value for an existing key, so repeated saves keep one row.
  stmt.bind_text(1, kFeishuConfigKey).bind_text(2, text);
  return stmt.run();
}

}  // namespace zyq::notifications
